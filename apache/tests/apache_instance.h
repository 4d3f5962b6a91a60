// A real Apache httpd started by a test: Debian's apache2 binary with a
// generated configuration of its own (no /etc/apache2, no envvars) in a
// fresh temporary folder that holds its pid file, logs and mutexes, on a
// free loopback port, with mod_tambex loaded by its absolute path and
// everything but /static/ and the status page proxied to the test's
// upstream. Started as root, as Debian starts it; its children run as
// www-data.
//
// The environment variable TAMBEX_APACHE_WRAPPER, when set, is a command
// line httpd is run under (valgrind, with httpd as one process); waits
// are then longer.

#ifndef APACHE_TESTS_APACHE_INSTANCE_H_
#define APACHE_TESTS_APACHE_INSTANCE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "server_process.h"
#include "subprocess.h"
#include "test_environment.h"

namespace tambex_apache_test {

using tambex_nginx_test::ReadFile;
using tambex_test::FreePort;
using tambex_test::MakeTempDir;
using tambex_test::RunCommand;
using tambex_test::Subprocess;

struct ApacheOptions {
  // "event" (Debian's default), "worker" or "prefork".
  std::string mpm = "event";
  bool load_module = true;
  // The module's .so; empty: the one this build made.
  std::string module_path;
  // Directives of the main server, after the LoadModule lines (further
  // LoadModule lines among them).
  std::string main_directives;
  // Directives of the virtual host, before its proxy lines.
  std::string vhost_directives = "Tambex On\n";
  // Further virtual hosts; "@PORT@" in them stands for the port.
  std::string vhosts;
  uint16_t upstream_port = 0;
  // Run as one process without threads (httpd -X), as valgrind needs.
  bool single_process = false;
};

class ApacheInstance {
 public:
  // Starts httpd and waits until its pid file names it and it answers on
  // its port. Null with *error set (the error log included) when it does
  // not come up.
  static std::unique_ptr<ApacheInstance> Start(const ApacheOptions& options,
                                               std::string* error);
  ~ApacheInstance();
  ApacheInstance(const ApacheInstance&) = delete;
  ApacheInstance& operator=(const ApacheInstance&) = delete;

  uint16_t port() const { return port_; }
  const std::string& folder() const { return folder_; }

  // A graceful restart (SIGUSR1 to the parent); waits until the parent has
  // read its configuration again. False with *error set on failure.
  bool GracefulRestart(std::string* error);

  // Stops httpd (SIGTERM) and returns its exit status.
  int Stop();

  // The error log and httpd's standard error.
  std::string Logs() const;
  // The access log; with `lines`, once it holds that many lines or 10
  // seconds have passed (httpd writes a request's line after it has sent
  // the answer).
  std::string AccessLog(std::size_t lines = 0) const;

  // The configuration Start() writes, for `port` in `folder`.
  static std::string Config(const ApacheOptions& options, uint16_t port,
                            const std::string& folder);

  // Runs `apache2 -t` on the configuration for `options`; its exit status,
  // and its output in *output.
  static int Check(const ApacheOptions& options, std::string* output);

  static bool Wrapped();

 private:
  ApacheInstance() = default;

  std::string folder_;
  std::string config_path_;
  uint16_t port_ = 0;
  std::unique_ptr<Subprocess> process_;
};

}  // namespace tambex_apache_test

#endif  // APACHE_TESTS_APACHE_INSTANCE_H_
