/*
 * Starts a test server as a child process on a free loopback port, and supplies the file, log and
 * polling helpers around that. StartOnFreePort ties them together: each attempt clears the old
 * logs and pid file, writes a configuration for a new port, starts the process and polls until the
 * pid file and the port both confirm it. The server's log files decide whether a failed attempt is
 * worth repeating.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_environment.h"

namespace tambex_nginx_test {
namespace {

// Whether the pid file at `path` names `pid`. A server writes it only
// once it holds its listening sockets, so from then on a connection to
// its port reaches it and not some other process that took the port.
bool PidFileNames(const std::string& path, pid_t pid) {
  const std::string text = ReadFile(path);
  // atol ignores the newline after the number. A missing or still empty file counts as not ready,
  // so callers can simply poll.
  return !text.empty() && std::atol(text.c_str()) == static_cast<long>(pid);
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// The search resumes after each match, so "aa" occurs once in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

bool Answers(uint16_t port) {
  const int fd = tambex_test::ConnectLoopback(port);
  if (fd < 0) return false;
  sockaddr_in local = {};
  socklen_t length = sizeof local;
  // A self-connected socket has the same port at both ends, so its local port equals `port`; an
  // ordinary client socket got a different one.
  const bool self =
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      ntohs(local.sin_port) == port;
  close(fd);
  return !self;
}

std::string FolderLogs(const std::string& folder) {
  return ReadFile(folder + "/error.log") + ReadFile(folder + "/stderr.log");
}

void RemoveFolder(const std::string& folder, const char* keep_variable) {
  // The variable only has to exist; even an empty value keeps the folder.
  if (folder.empty() || (keep_variable && getenv(keep_variable))) return;
  std::string ignored;
  tambex_test::RunCommand({"/bin/rm", "-rf", folder}, &ignored);
}

std::vector<std::string> WrapperArgv(const char* variable) {
  std::vector<std::string> argv;
  const char* wrapper = getenv(variable);
  std::istringstream words(wrapper ? wrapper : "");
  // Words split at whitespace alone; quotes have no special meaning, so an argument cannot contain
  // a space.
  for (std::string word; words >> word;) argv.push_back(word);
  return argv;
}

// The steady clock keeps changes to the system time from stretching or cutting the wait. `done`
// runs before each sleep and not again once the deadline has passed; with `seconds` 0 it is not
// called at all.
bool WaitUntil(const std::function<bool()>& done, int seconds, int poll_ms) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
  return false;
}

std::unique_ptr<tambex_test::Subprocess> StartOnFreePort(
    const ServerStart& start, uint16_t* port, std::string* error) {
  const char kPortTaken[] = "Address already in use";
  const auto port_taken = [&start, kPortTaken] {
    return FolderLogs(start.folder).find(kPortTaken) != std::string::npos;
  };
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Leftovers of the previous attempt would mislead this one: an old "Address already in use"
    // would look like a new conflict.
    for (const std::string& file :
         {start.folder + "/error.log", start.folder + "/stderr.log",
          start.pid_path}) {
      std::remove(file.c_str());
    }
    *port = tambex_test::FreePort();
    if (!WriteFile(start.config_path, start.config(*port))) {
      *error = "cannot write " + start.config_path;
      return nullptr;
    }
    std::unique_ptr<tambex_test::Subprocess> process =
        tambex_test::Subprocess::Start(start.argv, false,
                                       start.folder + "/stderr.log", error);
    if (!process) return nullptr;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(start.wait_seconds);
    // A server that exits by itself ends the wait early, without using up wait_seconds.
    while (process->Running() && std::chrono::steady_clock::now() < deadline) {
      if (PidFileNames(start.pid_path, process->pid()) && Answers(*port)) {
        return process;
      }
      if (start.stop_when_port_taken && port_taken()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The process is stopped before the logs decide. Only a taken port leads to another attempt;
    // after any other failure, such as a bad configuration, a new port would not help.
    process->Stop(SIGKILL, 5000);
    if (!port_taken()) break;
  }
  *error = start.name + " did not start:\n" + FolderLogs(start.folder);
  return nullptr;
}

void ExpectCleanStop(int status, const std::string& stop_message,
                     const std::string& logs,
                     const std::vector<std::string>& bad) {
  // EXPECT checks do not end the test, so a bad status and each unwanted log line are all reported
  // in one run.
  EXPECT_EQ(status, 0) << stop_message;
  for (const std::string& line : bad) {
    EXPECT_EQ(logs.find(line), std::string::npos) << logs;
  }
}

}  // namespace tambex_nginx_test
