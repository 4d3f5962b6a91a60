// What the tests' own server processes (nginx, Apache httpd) share: each
// is started in a fresh temporary folder of its own that holds its
// configuration, pid file, error log and standard error; on a free
// loopback port, tried again on another when something else took it
// first; counted as up once its pid file names it and it answers there;
// and stopped by its process id. What differs between the servers (the
// configuration, the command line, how it reloads and stops) stays in
// each server's instance.

#ifndef NGINX_TESTS_SERVER_PROCESS_H_
#define NGINX_TESTS_SERVER_PROCESS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "subprocess.h"

namespace tambex_nginx_test {

// Reads a whole file; "" when it cannot.
std::string ReadFile(const std::string& path);

// Writes `text` as the whole file; false when it cannot.
bool WriteFile(const std::string& path, const std::string& text);

// How often `what` occurs in `text`, without overlaps.
std::size_t Count(const std::string& text, const std::string& what);

// Whether something answers a connection to `port` on 127.0.0.1. A
// connect to a free port can pick that very port as its own and connect
// to itself: that counts as no answer.
bool Answers(uint16_t port);

// What a server wrote to `folder`/error.log and then to its standard
// error, `folder`/stderr.log.
std::string FolderLogs(const std::string& folder);

// Removes `folder` and everything in it, unless `keep_variable` names an
// environment variable that is set (to look at what a failed test left);
// null: always.
void RemoveFolder(const std::string& folder, const char* keep_variable);

// The words of the command line a server is run under, from the
// environment variable `variable` (valgrind, for example); none when it is
// unset or empty.
std::vector<std::string> WrapperArgv(const char* variable);

// Polls `done` every `poll_ms` milliseconds until it holds (true) or
// `seconds` have passed (false).
bool WaitUntil(const std::function<bool()>& done, int seconds, int poll_ms);

struct ServerStart {
  // "nginx", "httpd": the name errors give it.
  std::string name;
  // Its folder, which holds its error.log and stderr.log.
  std::string folder;
  // Where the configuration goes, and what it is for a port.
  std::string config_path;
  std::function<std::string(uint16_t port)> config;
  // The pid file the configuration names.
  std::string pid_path;
  // The command line.
  std::vector<std::string> argv;
  // How long one attempt may take to come up.
  int wait_seconds = 10;
  // Whether an attempt is given up as soon as its log says the port is
  // taken (nginx keeps retrying the bind while another process answers).
  bool stop_when_port_taken = false;
};

// Starts the server on a free port (its error.log, stderr.log and pid
// file cleared first), up to five times while it fails because the port
// was taken. The running process with *port set; null with *error set,
// the logs included, when it does not come up.
std::unique_ptr<tambex_test::Subprocess> StartOnFreePort(
    const ServerStart& start, uint16_t* port, std::string* error);

// The checks a stopped server must pass: exit `status` 0 (else
// `stop_message` is shown) and none of `bad` in its `logs`.
void ExpectCleanStop(int status, const std::string& stop_message,
                     const std::string& logs,
                     const std::vector<std::string>& bad);

}  // namespace tambex_nginx_test

#endif  // NGINX_TESTS_SERVER_PROCESS_H_
