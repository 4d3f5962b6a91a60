#include "front_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "nginx_instance.h"
#include "test_environment.h"

namespace tambex_nginx_test {
namespace {

struct Product {
  FrontKind kind;
  const char* name;
  const char* binary;
  const char* package;
};

const Product kProducts[] = {
    {FrontKind::kVarnish, "Varnish", "/usr/sbin/varnishd", "varnish"},
    {FrontKind::kSquid, "Squid", "/usr/sbin/squid", "squid"},
    {FrontKind::kTrafficServer, "Traffic Server", "/usr/bin/traffic_server",
     "trafficserver"},
    {FrontKind::kHaproxy, "HAProxy", "/usr/sbin/haproxy", "haproxy"},
    {FrontKind::kHttpd, "httpd", "/usr/sbin/apache2", "apache2"},
};

const Product& ProductOf(FrontKind kind) {
  for (const Product& product : kProducts) {
    if (product.kind == kind) return product;
  }
  return kProducts[0];
}

// What one start needs: the files to write into the folder and the
// command line.
struct Launch {
  std::vector<std::pair<std::string, std::string>> files;  // name, text
  std::vector<std::string> argv;
};

std::string Loopback(uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

// Varnish with its built-in rules: it stores what they allow. It adds
// X-Forwarded-For (and Via) to what it fetches.
Launch VarnishLaunch(const FrontOptions& o, const std::string& dir,
                     uint16_t port) {
  std::string vcl =
      "vcl 4.1;\nbackend nginx {\n  .host = \"127.0.0.1\";\n"
      "  .port = \"" +
      std::to_string(o.upstream_port) + "\";\n}\n";
  if (!o.proxy_headers) {
    vcl +=
        "sub vcl_backend_fetch {\n  unset bereq.http.X-Forwarded-For;\n"
        "  unset bereq.http.Via;\n}\n";
  }
  return {{{"front.vcl", vcl}},
          {ProductOf(o.kind).binary, "-F", "-n", dir + "/work", "-a",
           Loopback(port), "-f", dir + "/front.vcl", "-s", "malloc,16m", "-j",
           "none", "-T", "none", "-p", "vsl_space=1M"}};
}

// Squid as a reverse proxy (accel) with a memory cache. It adds Via and
// X-Forwarded-For.
Launch SquidLaunch(const FrontOptions& o, const std::string& dir,
                   uint16_t port) {
  std::string conf = "http_port " + Loopback(port) +
                     " accel defaultsite=www.example.test vhost\n"
                     "cache_peer 127.0.0.1 parent " +
                     std::to_string(o.upstream_port) +
                     " 0 no-query originserver name=nginx\n"
                     "http_access allow all\n"
                     "cache_mem 8 MB\n"
                     "pid_filename " +
                     dir +
                     "/squid.pid\n"
                     "cache_log " +
                     dir +
                     "/cache.log\n"
                     "access_log none\n"
                     "cache_store_log none\n"
                     "netdb_filename none\n"
                     "coredump_dir " +
                     dir +
                     "\n"
                     "shutdown_lifetime 0 seconds\n";
  if (!o.proxy_headers) conf += "forwarded_for delete\nvia off\n";
  // A service name of its own keeps its shared memory apart from any other
  // Squid's.
  return {{{"squid.conf", conf}},
          {ProductOf(o.kind).binary, "-N", "-n",
           "tambex" + std::to_string(port), "-f", dir + "/squid.conf"}};
}

// Traffic Server as a reverse proxy with a small cache file, its folders
// all in `dir` (a run root of its own). It adds Via and X-Forwarded-For.
Launch TrafficServerLaunch(const FrontOptions& o, const std::string& dir,
                           uint16_t port) {
  const std::string etc = dir + "/etc";
  const std::string runroot =
      "prefix: /usr\nexec_prefix: /usr\nbindir: /usr/bin\nsbindir: /usr/sbin\n"
      "sysconfdir: " +
      etc + "\ndatadir: " + dir +
      "/cache\n"
      "includedir: /usr/include\nlibdir: /usr/lib/trafficserver\n"
      "libexecdir: /usr/lib/trafficserver/modules\nlocalstatedir: " +
      dir + "\nruntimedir: " + dir + "/run\nlogdir: " + dir +
      "/log\n"
      "cachedir: " +
      dir + "/cache\n";
  std::string records = "CONFIG proxy.config.http.server_ports STRING " +
                        std::to_string(port) +
                        "\n"
                        // "#-1": stay the user it was started as.
                        "CONFIG proxy.config.admin.user_id STRING #-1\n"
                        "CONFIG proxy.config.reverse_proxy.enabled INT 1\n"
                        "CONFIG proxy.config.url_remap.remap_required INT 1\n"
                        "CONFIG proxy.config.http.wait_for_cache INT 1\n"
                        "CONFIG proxy.config.log.logging_enabled INT 0\n"
                        "CONFIG proxy.config.cache.ram_cache.size INT 4194304\n"
                        "CONFIG proxy.config.exec_thread.autoconfig INT 0\n"
                        "CONFIG proxy.config.exec_thread.limit INT 2\n"
                        "CONFIG proxy.config.accept_threads INT 1\n"
                        "CONFIG proxy.config.task_threads INT 1\n"
                        "CONFIG proxy.config.cache.threads_per_disk INT 1\n";
  if (!o.proxy_headers) {
    records +=
        "CONFIG proxy.config.http.insert_request_via_str INT 0\n"
        "CONFIG proxy.config.http.insert_squid_x_forwarded_for INT 0\n";
  }
  Launch launch;
  launch.files = {
      {"runroot.yaml", runroot},
      {"etc/records.config", records},
      {"etc/remap.config", "map / http://" + Loopback(o.upstream_port) + "/\n"},
      {"etc/storage.config", dir + "/cache 16M\n"},
      {"etc/ip_allow.yaml",
       "ip_allow:\n  - apply: in\n    ip_addrs: 127.0.0.1\n    action: allow\n"
       "  - apply: out\n    ip_addrs: 0/0\n    action: allow\n"}};
  for (const char* empty :
       {"plugin.config", "hosting.config", "volume.config", "cache.config",
        "parent.config", "logging.yaml", "sni.yaml", "ssl_multicert.config",
        "strategies.yaml", "socks.config", "splitdns.config"}) {
    launch.files.push_back({std::string("etc/") + empty, ""});
  }
  launch.argv = {ProductOf(o.kind).binary,
                 "--run-root=" + dir + "/runroot.yaml"};
  return launch;
}

// HAProxy as a balancer that shares its connections to nginx among
// clients (http-reuse always), with its small cache when asked for.
// Debian's example configuration adds no proxy header; the usual one for
// a web balancer does (option forwardfor), and that is this one's habit.
Launch HaproxyLaunch(const FrontOptions& o, const std::string& dir,
                     uint16_t port) {
  std::string conf =
      "defaults\n"
      "    mode http\n"
      "    timeout connect 5s\n"
      "    timeout client 30s\n"
      "    timeout server 30s\n" +
      std::string(o.proxy_headers ? "    option forwardfor\n" : "") +
      "cache front\n"
      "    total-max-size 4\n"
      "    max-age 300\n"
      "frontend clients\n"
      "    bind " +
      Loopback(port) +
      "\n"
      "    default_backend nginx\n"
      "backend nginx\n"
      "    http-reuse always\n" +
      std::string(o.cache ? "    http-request cache-use front\n"
                            "    http-response cache-store front\n"
                          : "") +
      "    server nginx " + Loopback(o.upstream_port) + "\n";
  return {{{"haproxy.cfg", conf}},
          {ProductOf(o.kind).binary, "-db", "-f", dir + "/haproxy.cfg"}};
}

// httpd's mod_proxy, whose workers keep pools of connections to nginx,
// with mod_cache in front of it when asked for. It adds X-Forwarded-For
// (ProxyAddHeaders On, its default). One child process, so that one pool
// serves every client.
Launch HttpdLaunch(const FrontOptions& o, const std::string& dir,
                   uint16_t port) {
  const std::string modules = "/usr/lib/apache2/modules/";
  std::string conf =
      "ServerRoot \"" + dir +
      "\"\n"
      "ServerName localhost\n"
      "PidFile \"" +
      dir +
      "/httpd.pid\"\n"
      "Mutex file:" +
      dir +
      " default\n"
      "ErrorLog \"" +
      dir +
      "/error.log\"\n"
      "LogLevel info\n"
      "Listen " +
      Loopback(port) +
      "\n"
      "User www-data\n"
      "Group www-data\n"
      "StartServers 1\nServerLimit 1\nThreadsPerChild 16\n"
      "MinSpareThreads 1\nMaxSpareThreads 16\nMaxRequestWorkers 16\n";
  std::vector<std::string> names = {"mpm_event", "authz_core", "proxy",
                                    "proxy_http"};
  if (o.cache) {
    names.insert(names.end(), {"cache", "cache_socache", "socache_shmcb"});
  }
  for (const std::string& name : names) {
    conf +=
        "LoadModule " + name + "_module " + modules + "mod_" + name + ".so\n";
  }
  conf += "<VirtualHost " + Loopback(port) + ">\n";
  if (o.cache) conf += "  CacheEnable socache /\n  CacheSocache shmcb\n";
  if (!o.proxy_headers) conf += "  ProxyAddHeaders Off\n";
  conf += "  ProxyPass / http://" + Loopback(o.upstream_port) +
          "/\n"
          "</VirtualHost>\n";
  return {
      {{"httpd.conf", conf}},
      {ProductOf(o.kind).binary, "-f", dir + "/httpd.conf", "-DFOREGROUND"}};
}

Launch LaunchFor(const FrontOptions& o, const std::string& dir, uint16_t port) {
  switch (o.kind) {
    case FrontKind::kVarnish:
      return VarnishLaunch(o, dir, port);
    case FrontKind::kSquid:
      return SquidLaunch(o, dir, port);
    case FrontKind::kTrafficServer:
      return TrafficServerLaunch(o, dir, port);
    case FrontKind::kHaproxy:
      return HaproxyLaunch(o, dir, port);
    case FrontKind::kHttpd:
      return HttpdLaunch(o, dir, port);
  }
  return {};
}

bool Accepts(uint16_t port) {
  const int fd = tambex_test::ConnectLoopback(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

const std::vector<FrontKind>& FrontServer::Kinds() {
  static const std::vector<FrontKind> kinds = {
      FrontKind::kVarnish, FrontKind::kSquid, FrontKind::kTrafficServer,
      FrontKind::kHaproxy, FrontKind::kHttpd};
  return kinds;
}

const char* FrontServer::Name(FrontKind kind) { return ProductOf(kind).name; }

bool FrontServer::Installed(FrontKind kind, std::string* why) {
  const Product& product = ProductOf(kind);
  if (access(product.binary, X_OK) == 0) return true;
  *why = std::string(product.binary) + " is not installed (Debian package " +
         product.package + ", scripts/ensure-deps.sh caches)";
  return false;
}

std::unique_ptr<FrontServer> FrontServer::Start(const FrontOptions& options,
                                                std::string* error) {
  std::unique_ptr<FrontServer> front(new FrontServer());
  // Another process may take the free port first: the front then exits,
  // and is tried again on another.
  for (int attempt = 0; attempt < 3; ++attempt) {
    front->process_.reset();
    if (!front->folder_.empty()) {
      std::string ignored;
      RunCommand({"/bin/rm", "-rf", front->folder_}, &ignored);
    }
    front->folder_ = MakeTempDir("tambex-front");
    if (front->folder_.empty()) {
      *error = "cannot make a temporary folder";
      return nullptr;
    }
    // Squid's and httpd's workers run as their own users when root starts
    // them: they write their logs and caches here.
    chmod(front->folder_.c_str(), 0777);
    for (const char* sub : {"/etc", "/run", "/log", "/cache", "/work"}) {
      mkdir((front->folder_ + sub).c_str(), 0777);
      chmod((front->folder_ + sub).c_str(), 0777);
    }
    front->port_ = FreePort();
    const Launch launch = LaunchFor(options, front->folder_, front->port_);
    for (const auto& file : launch.files) {
      if (!WriteFile(front->folder_ + "/" + file.first, file.second)) {
        *error = "cannot write " + file.first;
        return nullptr;
      }
    }
    if (options.kind == FrontKind::kSquid) {
      // Squid keeps its shared memory in /dev/shm under its service name,
      // whether it is killed or stops by itself.
      front->stop_signal_ = SIGKILL;
      front->leftovers_.clear();
      for (const char* segment : {"metadata", "queues", "readers"}) {
        front->leftovers_.push_back("/dev/shm/tambex" +
                                    std::to_string(front->port_) + "-cf__" +
                                    segment + ".shm");
      }
    }
    front->process_ = tambex_test::Subprocess::Start(
        launch.argv, false, front->folder_ + "/stderr.log", error);
    if (!front->process_) return nullptr;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (front->process_->Running() &&
           std::chrono::steady_clock::now() < deadline) {
      if (Accepts(front->port_)) return front;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (front->process_->Running()) break;  // up, but never listening
  }
  *error =
      std::string(Name(options.kind)) + " did not start:\n" + front->Logs();
  return nullptr;
}

FrontServer::~FrontServer() {
  if (process_) process_->Stop(stop_signal_, 5000);
  process_.reset();
  for (const std::string& path : leftovers_) std::remove(path.c_str());
  if (!folder_.empty()) {
    std::string ignored;
    RunCommand({"/bin/rm", "-rf", folder_}, &ignored);
  }
}

std::string FrontServer::Logs() const {
  std::string logs;
  for (const char* file :
       {"/stderr.log", "/error.log", "/cache.log", "/log/diags.log"}) {
    logs += ReadFile(folder_ + file);
  }
  return logs;
}

}  // namespace tambex_nginx_test
