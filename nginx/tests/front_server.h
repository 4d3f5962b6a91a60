// A real cache or pooling proxy in front of the module's nginx, as an
// operator would put one there: Debian's Varnish, Squid, Traffic Server,
// HAProxy or Apache httpd, started by the test itself on a free loopback
// port with a configuration of its own in a fresh temporary folder (no
// file of /etc is read, nothing is left behind), and stopped by its
// process id.
//
// Each runs as whoever runs the test. Started as root, Squid and httpd
// hand their workers to their own unprivileged users (proxy, www-data),
// so the folder is open to them; Varnish runs without its jail (-j none)
// and Traffic Server keeps the user it was started as.

#ifndef NGINX_TESTS_FRONT_SERVER_H_
#define NGINX_TESTS_FRONT_SERVER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "subprocess.h"

namespace tambex_nginx_test {

enum class FrontKind { kVarnish, kSquid, kTrafficServer, kHaproxy, kHttpd };

struct FrontOptions {
  FrontKind kind = FrontKind::kVarnish;
  // The module's nginx, on loopback.
  uint16_t upstream_port = 0;
  // The product's own habit: it adds its proxy headers (X-Forwarded-For,
  // Via) to the requests it passes on. false turns them off.
  bool proxy_headers = true;
  // Stores answers (as a cache), or only pools its connections to nginx.
  // Varnish, Squid and Traffic Server are caches whatever this says.
  bool cache = true;
};

class FrontServer {
 public:
  // Every kind, in a fixed order, and each one's name ("Varnish", ...).
  static const std::vector<FrontKind>& Kinds();
  static const char* Name(FrontKind kind);

  // Whether the kind's binary is installed; when not, *why says which one
  // is missing and the package that brings it.
  static bool Installed(FrontKind kind, std::string* why);

  // Starts the front and waits until it accepts connections. Null with
  // *error set (with its logs) when it does not come up.
  static std::unique_ptr<FrontServer> Start(const FrontOptions& options,
                                            std::string* error);
  // Stops it (SIGTERM, then SIGKILL; Squid, which takes two seconds to
  // stop, at once) and removes its folder and what it left elsewhere.
  ~FrontServer();
  FrontServer(const FrontServer&) = delete;
  FrontServer& operator=(const FrontServer&) = delete;

  uint16_t port() const { return port_; }

  // What the front wrote to its logs and standard error.
  std::string Logs() const;

 private:
  FrontServer() = default;

  std::string folder_;
  uint16_t port_ = 0;
  // How it is stopped, and what it leaves outside its folder.
  int stop_signal_ = 15;  // SIGTERM
  std::vector<std::string> leftovers_;
  std::unique_ptr<tambex_test::Subprocess> process_;
};

}  // namespace tambex_nginx_test

#endif  // NGINX_TESTS_FRONT_SERVER_H_
