#include "nginx_instance.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "test_environment.h"

namespace tambex_nginx_test {
namespace {

int WaitFactor() { return NginxInstance::Wrapped() ? 20 : 1; }

}  // namespace

std::string TestModulePath(const std::string& name) {
  return std::string(TAMBEX_NGINX_TEST_MODULES) + "/" + name + ".so";
}

bool NginxInstance::Wrapped() {
  const char* wrapper = getenv("TAMBEX_NGINX_WRAPPER");
  return wrapper && *wrapper;
}

std::string NginxInstance::Config(const NginxOptions& options, uint16_t port,
                                  const std::string& prefix) {
  std::string listen =
      "        listen 127.0.0.1:" + std::to_string(port) + ";\n";
  if (options.listen_ipv6) {
    listen += "        listen [::1]:" + std::to_string(port) + ";\n";
  }
  std::string servers = options.servers;
  const std::string kListen = "@LISTEN@";
  for (std::size_t at = servers.find(kListen); at != std::string::npos;
       at = servers.find(kListen, at + listen.size())) {
    servers.replace(at, kListen.size(), listen);
  }
  std::ostringstream c;
  if (options.load_module) {
    // TAMBEX_NGINX_MODULE in the environment names another build of the
    // module to test, such as one broken on purpose.
    const char* other = getenv("TAMBEX_NGINX_MODULE");
    std::string module = other && *other ? other : TAMBEX_NGINX_MODULE;
    c << "load_module "
      << (options.module_path.empty() ? module : options.module_path) << ";\n";
  }
  c << options.main_directives << "daemon off;\n"
    << "master_process " << (options.master_process ? "on" : "off") << ";\n"
    << "worker_processes " << options.worker_processes << ";\n"
    << "pid " << prefix << "/nginx.pid;\n"
    << "error_log " << prefix << "/error.log " << options.error_log_level
    << ";\n"
    << "events { worker_connections " << options.worker_connections << "; }\n"
    << "http {\n"
    << "    access_log off;\n"
    << "    client_body_temp_path " << prefix << "/tmp/body;\n"
    << "    proxy_temp_path " << prefix << "/tmp/proxy;\n"
    << "    fastcgi_temp_path " << prefix << "/tmp/fastcgi;\n"
    << "    uwsgi_temp_path " << prefix << "/tmp/uwsgi;\n"
    << "    scgi_temp_path " << prefix << "/tmp/scgi;\n"
    << options.http_directives << "    upstream echo {\n"
    << "        server 127.0.0.1:" << options.upstream_port << ";\n"
    << "        keepalive 8;\n"
    << "    }\n"
    << "    server {\n"
    << listen
    << options.server_directives
    // The upstream sees the client's Host; Connection is hop-by-hop and
    // belongs to nginx's own connection to the upstream.
    << "        location / {\n"
    << "            proxy_pass http://echo;\n"
    << "            proxy_http_version 1.1;\n"
    << "            proxy_set_header Host $http_host;\n"
    << "            proxy_set_header Connection \"\";\n"
    << options.proxy_directives << "        }\n"
    << "        location = /_vars {\n"
    << "            return 200 \"ua=$http_user_agent\\nreferer=$http_referer"
       "\\ncookie=$http_cookie\\naccept=$http_accept\\n\";\n"
    << "        }\n"
    << options.locations << "    }\n"
    << servers << "}\n";
  return c.str();
}

std::unique_ptr<NginxInstance> NginxInstance::Start(const NginxOptions& options,
                                                    std::string* error) {
  std::unique_ptr<NginxInstance> nginx(new NginxInstance());
  nginx->prefix_ = MakeTempDir("tambex-nginx");
  if (nginx->prefix_.empty()) {
    *error = "cannot make a temporary prefix";
    return nullptr;
  }
  // Workers started by root run as an unprivileged user, and must reach
  // the temporary folders inside the prefix.
  chmod(nginx->prefix_.c_str(), 0755);
  mkdir((nginx->prefix_ + "/tmp").c_str(), 0755);
  mkdir((nginx->prefix_ + "/logs").c_str(), 0755);
  nginx->config_path_ = nginx->prefix_ + "/nginx.conf";

  ServerStart start;
  start.name = "nginx";
  start.folder = nginx->prefix_;
  start.config_path = nginx->config_path_;
  start.config = [&options, &nginx](uint16_t port) {
    return Config(options, port, nginx->prefix_);
  };
  start.pid_path = nginx->prefix_ + "/nginx.pid";
  start.argv = WrapperArgv("TAMBEX_NGINX_WRAPPER");
  start.argv.insert(
      start.argv.end(),
      {TAMBEX_NGINX_BINARY, "-p", nginx->prefix_, "-c", nginx->config_path_});
  start.wait_seconds = 10 * WaitFactor();
  // Another process may take the free port before nginx binds it: nginx
  // then keeps retrying the bind while that process answers on the port.
  // Such an attempt is given up for another port, and its logs with it.
  start.stop_when_port_taken = true;
  nginx->process_ = StartOnFreePort(start, &nginx->port_, error);
  if (!nginx->process_) return nullptr;
  return nginx;
}

NginxInstance::~NginxInstance() {
  if (process_) process_->Stop(SIGKILL, 5000);
  RemoveFolder(prefix_, "TAMBEX_NGINX_KEEP");
}

bool NginxInstance::Reload(std::string* error) {
  // The old worker logs this once it has been told to finish, when it
  // closes its idle kept-alive connections.
  const char kOldWorkerQuits[] = "gracefully shutting down";
  std::size_t before = Count(ReadFile(prefix_ + "/error.log"), kOldWorkerQuits);
  std::string output;
  int status = RunCommand(
      {TAMBEX_NGINX_BINARY, "-p", prefix_, "-c", config_path_, "-s", "reload"},
      &output);
  if (status != 0) {
    *error = "nginx -s reload failed: " + output;
    return false;
  }
  const auto quit = [this, kOldWorkerQuits, before] {
    return Count(ReadFile(prefix_ + "/error.log"), kOldWorkerQuits) > before;
  };
  if (WaitUntil(quit, 10 * WaitFactor(), 10)) return true;
  *error = "nginx did not reload:\n" + Logs();
  return false;
}

namespace {

// Opens and closes one connection to `port`, which wakes nginx's event loop.
void WakeUp(uint16_t port) {
  const int fd = tambex_test::ConnectLoopback(port);
  if (fd >= 0) close(fd);
}

}  // namespace

int NginxInstance::Stop() {
  // nginx acts on SIGTERM when its event loop next wakes. Without valgrind
  // the signal itself ends the loop's wait; under valgrind it does not, and
  // nginx would sit until its next timer (up to a minute). So until it has
  // exited, each round wakes it with a connection to its port.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(30000 * WaitFactor());
  if (process_->Running()) kill(process_->pid(), SIGTERM);
  while (!process_->WaitForExit(200) &&
         std::chrono::steady_clock::now() < deadline) {
    WakeUp(port_);
  }
  int status = process_->Stop(SIGTERM, 0);
  process_.reset();
  return status;
}

std::string NginxInstance::Logs() const { return FolderLogs(prefix_); }

int NginxInstance::Check(const NginxOptions& options, std::string* output) {
  std::string prefix = MakeTempDir("tambex-nginx");
  mkdir((prefix + "/logs").c_str(), 0755);
  mkdir((prefix + "/tmp").c_str(), 0755);
  std::string path = prefix + "/nginx.conf";
  WriteFile(path, Config(options, FreePort(), prefix));
  int status =
      RunCommand({TAMBEX_NGINX_BINARY, "-t", "-p", prefix, "-c", path}, output);
  RemoveFolder(prefix, nullptr);
  return status;
}

}  // namespace tambex_nginx_test
