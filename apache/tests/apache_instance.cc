#include "apache_instance.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <sstream>

namespace tambex_apache_test {

using tambex_nginx_test::Answers;
using tambex_nginx_test::Count;
using tambex_nginx_test::FolderLogs;
using tambex_nginx_test::RemoveFolder;
using tambex_nginx_test::ServerStart;
using tambex_nginx_test::StartOnFreePort;
using tambex_nginx_test::WaitUntil;
using tambex_nginx_test::WrapperArgv;
using tambex_nginx_test::WriteFile;

namespace {

int WaitFactor() { return ApacheInstance::Wrapped() ? 20 : 1; }

const char kModules[] = "/usr/lib/apache2/modules/";

std::string Load(const std::string& name, const std::string& file) {
  return "LoadModule " + name + "_module " + kModules + file + "\n";
}

std::string Prepare(const std::string& folder) {
  // Children run as www-data and read the static files.
  chmod(folder.c_str(), 0755);
  mkdir((folder + "/htdocs").c_str(), 0755);
  mkdir((folder + "/htdocs/_local").c_str(), 0755);
  WriteFile(folder + "/htdocs/_local/page.html", "<p>static</p>\n");
  WriteFile(folder + "/htdocs/_local/missing.html", "<p>not here</p>\n");
  // with mod_include on: the proxied answer to a subrequest, as it came
  WriteFile(folder + "/htdocs/_local/include.shtml",
            "<!--#include virtual=\"/included\" -->");
  return folder + "/httpd.conf";
}

}  // namespace

bool ApacheInstance::Wrapped() {
  const char* wrapper = getenv("TAMBEX_APACHE_WRAPPER");
  return wrapper && *wrapper;
}

std::string ApacheInstance::Config(const ApacheOptions& options, uint16_t port,
                                   const std::string& folder) {
  const std::string listen = "127.0.0.1:" + std::to_string(port);
  std::string vhosts = options.vhosts;
  for (std::size_t at = vhosts.find("@PORT@"); at != std::string::npos;
       at = vhosts.find("@PORT@", at)) {
    vhosts.replace(at, 6, std::to_string(port));
  }
  std::ostringstream c;
  c << "ServerRoot \"" << folder << "\"\n"
    << "ServerName localhost\n"
    << "PidFile \"" << folder << "/httpd.pid\"\n"
    << "Mutex file:" << folder << " default\n"
    << "ErrorLog \"" << folder << "/error.log\"\n"
    << "LogLevel info tambex:info\n"
    << "Listen " << listen << "\n"
    << "User www-data\nGroup www-data\n"
    << Load("mpm_" + options.mpm, "mod_mpm_" + options.mpm + ".so")
    << Load("authz_core", "mod_authz_core.so")
    << Load("authz_host", "mod_authz_host.so") << Load("mime", "mod_mime.so")
    << Load("alias", "mod_alias.so") << Load("proxy", "mod_proxy.so")
    << Load("proxy_http", "mod_proxy_http.so")
    << Load("headers", "mod_headers.so");
  if (options.load_module) {
    const char* other = getenv("TAMBEX_APACHE_MODULE");
    std::string module = other && *other ? other : TAMBEX_APACHE_MODULE;
    c << "LoadModule tambex_module "
      << (options.module_path.empty() ? module : options.module_path) << "\n";
  }
  // A connection lives as long as the client keeps it (nginx's
  // keepalive_requests is 1000 where httpd's default is 100), and the
  // threaded MPMs have threads to spare, so that the event MPM never
  // closes a kept-alive connection because its workers are busy.
  c << "MaxKeepAliveRequests 0\nKeepAliveTimeout 30\n";
  if (options.mpm != "prefork") {
    c << "StartServers 2\nThreadsPerChild 64\nThreadLimit 64\n"
      << "MaxRequestWorkers 128\n";
  }
  c << "TypesConfig /etc/mime.types\n"
    << "DocumentRoot \"" << folder << "/htdocs\"\n"
    << "LogFormat \"%h \\\"%r\\\" %>s %{tambex}n %{tambex_ids}n "
       "%{tambex_saved}n \\\"%{tambex_reason}n\\\"\" tambex\n"
    << "CustomLog \"" << folder << "/access.log\" tambex\n"
    << options.main_directives << "<VirtualHost " << listen << ">\n"
    << options.vhost_directives
    // The application sees the client's Host and nothing added by the
    // proxy, as nginx's proxy_set_header lines in its tests give it.
    // The echo answers a range request whole, as the application did.
    << "  ProxyPreserveHost On\n  ProxyAddHeaders Off\n  MaxRanges none\n"
    << "  ProxyPass /_local/ !\n  ProxyPass /tambex_status !\n"
    << "  ProxyPass / http://127.0.0.1:" << options.upstream_port << "/\n"
    << "  <Location /tambex_status>\n    SetHandler tambex-status\n"
    << "  </Location>\n"
    << "</VirtualHost>\n"
    << vhosts;
  return c.str();
}

std::unique_ptr<ApacheInstance> ApacheInstance::Start(
    const ApacheOptions& options, std::string* error) {
  std::unique_ptr<ApacheInstance> apache(new ApacheInstance());
  apache->folder_ = MakeTempDir("tambex-apache");
  if (apache->folder_.empty()) {
    *error = "cannot make a temporary folder";
    return nullptr;
  }
  apache->config_path_ = Prepare(apache->folder_);

  ServerStart start;
  start.name = "httpd";
  start.folder = apache->folder_;
  start.config_path = apache->config_path_;
  start.config = [&options, &apache](uint16_t port) {
    return Config(options, port, apache->folder_);
  };
  start.pid_path = apache->folder_ + "/httpd.pid";
  // httpd's parent signals its whole process group when it stops (prefork
  // does), so it gets a session of its own: the test is not in it.
  start.argv = {"/usr/bin/setsid"};
  for (const std::string& word : WrapperArgv("TAMBEX_APACHE_WRAPPER")) {
    start.argv.push_back(word);
  }
  start.argv.insert(start.argv.end(), {TAMBEX_APACHE_BINARY, "-f",
                                       apache->config_path_, "-DFOREGROUND"});
  if (options.single_process || Wrapped()) start.argv.push_back("-X");
  start.wait_seconds = 10 * WaitFactor();
  apache->process_ = StartOnFreePort(start, &apache->port_, error);
  if (!apache->process_) return nullptr;
  return apache;
}

ApacheInstance::~ApacheInstance() {
  if (process_) process_->Stop(SIGKILL, 5000);
  RemoveFolder(folder_, "TAMBEX_APACHE_KEEP");
}

bool ApacheInstance::GracefulRestart(std::string* error) {
  // The parent logs this once it has read its configuration again.
  const char kResumed[] = "resuming normal operations";
  const std::size_t before = Count(Logs(), kResumed);
  kill(process_->pid(), SIGUSR1);
  const auto resumed = [this, kResumed, before] {
    return Count(Logs(), kResumed) > before && Answers(port_);
  };
  if (WaitUntil(resumed, 10 * WaitFactor(), 20)) return true;
  *error = "httpd did not restart:\n" + Logs();
  return false;
}

int ApacheInstance::Stop() {
  const int status = process_->Stop(SIGTERM, 30000 * WaitFactor());
  process_.reset();
  return status;
}

std::string ApacheInstance::Logs() const { return FolderLogs(folder_); }

std::string ApacheInstance::AccessLog(std::size_t lines) const {
  const std::string path = folder_ + "/access.log";
  WaitUntil([&path, lines] { return Count(ReadFile(path), "\n") >= lines; },
            10 * WaitFactor(), 20);
  return ReadFile(path);
}

int ApacheInstance::Check(const ApacheOptions& options, std::string* output) {
  const std::string folder = MakeTempDir("tambex-apache");
  const std::string path = Prepare(folder);
  WriteFile(path, Config(options, FreePort(), folder));
  const int status =
      RunCommand({TAMBEX_APACHE_BINARY, "-t", "-f", path}, output);
  RemoveFolder(folder, nullptr);
  return status;
}

}  // namespace tambex_apache_test
