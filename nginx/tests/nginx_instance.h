// A real nginx started by a test: Debian's binary with the module loaded by
// its absolute path, a generated configuration in a fresh temporary prefix
// (pid file, logs and temporary folders all inside it), listening on a free
// loopback port and proxying to the test's upstream.
//
// The environment variable TAMBEX_NGINX_WRAPPER, when set, is a command
// line that nginx is run under (valgrind, for example); waits are then
// longer.

#ifndef NGINX_TESTS_NGINX_INSTANCE_H_
#define NGINX_TESTS_NGINX_INSTANCE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "server_process.h"
#include "subprocess.h"
#include "test_environment.h"

namespace tambex_nginx_test {

using tambex_test::FreePort;
using tambex_test::MakeTempDir;
using tambex_test::RunCommand;
using tambex_test::Subprocess;

struct NginxOptions {
  bool load_module = true;
  // The module's .so; empty: $TAMBEX_NGINX_MODULE, or the one this build
  // made.
  std::string module_path;
  // Directives of the main context, after the module's load_module line
  // (such as load_module lines of the tests' own modules).
  std::string main_directives;
  // A master with `worker_processes` workers (for reloads), or nginx as
  // one process.
  bool master_process = false;
  int worker_processes = 1;
  // Directives inside the http block, before its server blocks.
  std::string http_directives;
  // Directives inside the server block, before its locations.
  std::string server_directives = "tambex on;\n";
  // Directives inside "location /", after its proxy_set_header lines.
  std::string proxy_directives;
  // Further server blocks; "@LISTEN@" in them stands for the listen lines
  // of the main server block.
  std::string servers;
  // The main server block listens on [::1] as well, on the same port.
  bool listen_ipv6 = false;
  // Further locations inside the server block. "location /" proxies to
  // the upstream and "location = /_vars" answers with the variables of
  // the user agent, referer, cookie and accept headers.
  std::string locations;
  uint16_t upstream_port = 0;
  // The events block's worker_connections.
  int worker_connections = 256;
  // The error log's level ("debug" logs each connection's protocol memory
  // when it closes).
  std::string error_log_level = "info";
};

class NginxInstance {
 public:
  // Starts nginx and waits until it holds its port and accepts connections
  // there. Null with *error set (including the error log) when it does not
  // come up.
  static std::unique_ptr<NginxInstance> Start(const NginxOptions& options,
                                              std::string* error);
  ~NginxInstance();
  NginxInstance(const NginxInstance&) = delete;
  NginxInstance& operator=(const NginxInstance&) = delete;

  uint16_t port() const { return port_; }
  const std::string& prefix() const { return prefix_; }

  // `nginx -s reload` on this instance; waits until the master has read
  // the configuration again and told the old worker to finish. False with
  // *error set on failure.
  bool Reload(std::string* error);

  // Stops nginx (SIGTERM) and returns its exit status: 0 when it, and the
  // wrapper it may run under, saw nothing wrong.
  int Stop();

  // What nginx and its wrapper wrote to the error log and standard error.
  std::string Logs() const;

  // The configuration Start() writes, for `port`.
  static std::string Config(const NginxOptions& options, uint16_t port,
                            const std::string& prefix);

  // Runs `nginx -t` on the configuration for `options` in a fresh prefix;
  // returns its exit status and its output in *output.
  static int Check(const NginxOptions& options, std::string* output);

  // Whether nginx runs under TAMBEX_NGINX_WRAPPER.
  static bool Wrapped();

 private:
  NginxInstance() = default;

  std::string prefix_;
  std::string config_path_;
  uint16_t port_ = 0;
  std::unique_ptr<Subprocess> process_;
};

// The path of a module of the tests' own build (TestModulePath(
// "ngx_http_tambex_module") is the module built to stand for a server
// library that cannot make a connection's state).
std::string TestModulePath(const std::string& name);

}  // namespace tambex_nginx_test

#endif  // NGINX_TESTS_NGINX_INSTANCE_H_
