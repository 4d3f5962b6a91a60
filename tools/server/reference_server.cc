#include "reference_server.h"

#include <cctype>
#include <cstdlib>
#include <utility>

#include "capturing_stream.h"
#include "echo_json.h"
#include "tambex_server/server_connection.h"

namespace tambex_tools {
namespace {

// The control path: the seen table, not counted itself.
constexpr char kSeenPath[] = "/_tambex/seen";
// The header under which a test names each of its requests.
constexpr char kTestIdHeader[] = "X-Tambex-Test-Id";
// httplib compresses answers of some exact content types (application/json
// among them) when the request accepts it; with a parameter the type is the
// same to a client, and answers go out as written.
constexpr char kJsonType[] = "application/json; charset=utf-8";
// The ids of the dictionaries a connection may start anew with.
constexpr const char* kChangedDictionaryIds[] = {"Znew0001", "Znew0002"};

bool SameNameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string TrimBlanks(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// The header lines of a request head as received, in order. Lines httplib
// skips (not ending in CRLF, or without a colon) are skipped alike.
tambex_server::Headers HeadersOf(const std::string& head) {
  tambex_server::Headers headers;
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    std::size_t start = pos + 2;
    pos = head.find("\r\n", start);
    if (pos == std::string::npos || pos == start) break;
    std::string line = head.substr(start, pos - start);
    if (line.find('\n') != std::string::npos)
      line.erase(0, line.rfind('\n') + 1);
    std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    headers.push_back(
        {line.substr(0, colon), TrimBlanks(line.substr(colon + 1))});
  }
  return headers;
}

// The request line's target as received (httplib's may be shortened).
std::string TargetOf(const std::string& head) {
  std::size_t end = head.find("\r\n");
  std::string line = head.substr(0, end);
  std::size_t first = line.find(' ');
  std::size_t last = line.rfind(' ');
  if (first == std::string::npos || last <= first) return "";
  return line.substr(first + 1, last - first - 1);
}

const std::string* FindHeader(const tambex_server::Headers& headers,
                              const std::string& name) {
  for (const auto& header : headers) {
    if (SameNameNoCase(header.name, name)) return &header.value;
  }
  return nullptr;
}

}  // namespace

ReferenceServer::ReferenceServer(ReferenceServerOptions options)
    : options_(std::move(options)),
      server_([this] { return NewConnectionState(); }) {
  // A compressed request may expand into as much as a head this server
  // reads in full: its bytes, in lines of at least 4 bytes ("a:" CRLF).
  policies_.base = options_.policy;
  policies_.base.max_head_bytes = CapturingStream::kLongestHead;
  policies_.base.max_header_lines = CapturingStream::kLongestHead / 4;
  for (int i = 0; i < 2; ++i) {
    policies_.changed[i] = policies_.base;
    policies_.changed[i].dictionary_id = kChangedDictionaryIds[i];
  }
  auto without_body = [this](const httplib::Request& request,
                             httplib::Response& response) {
    Handle(request, response, request.body.size());
  };
  // Bodies are read here rather than by httplib, which would refuse a form
  // above 8 KiB and parse it. Of a multipart body only the parts' contents
  // can be read; its size is then taken from Content-Length.
  auto with_body = [this](const httplib::Request& request,
                          httplib::Response& response,
                          const httplib::ContentReader& content) {
    std::size_t bytes = 0;
    auto count = [&bytes](const char*, std::size_t n) {
      bytes += n;
      return true;
    };
    if (request.is_multipart_form_data()) {
      content([](const httplib::MultipartFormData&) { return true; }, count);
      bytes = std::strtoull(request.get_header_value("Content-Length").c_str(),
                            nullptr, 10);
    } else {
      content(count);
    }
    Handle(request, response, bytes);
  };
  server_.Get(".*", without_body);
  server_.Options(".*", without_body);
  server_.Post(".*", without_body);
  server_.Post(".*", with_body);
  server_.Put(".*", without_body);
  server_.Put(".*", with_body);
  server_.Patch(".*", without_body);
  server_.Patch(".*", with_body);
  server_.Delete(".*", without_body);
  server_.Delete(".*", with_body);
  const std::size_t threads = options_.threads == 0 ? 1 : options_.threads;
  server_.set_threads(threads);
  server_.set_keep_alive_max_count(options_.keep_alive_requests);
  server_.set_keep_alive_timeout(options_.keep_alive_seconds);
  server_.set_read_timeout(options_.io_timeout_seconds, 0);
  server_.set_write_timeout(options_.io_timeout_seconds, 0);
  server_.set_head_timeout(options_.head_timeout_seconds * 1000);
  server_.set_tcp_nodelay(true);
}

ReferenceServer::~ReferenceServer() {
  Shutdown();
  if (thread_.joinable()) thread_.join();
}

bool ReferenceServer::Bind(const std::string& host, int port,
                           std::string* error) {
  int bound = port == 0 ? server_.bind_to_any_port(host)
                        : (server_.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    *error = "cannot listen on " + host + ":" + std::to_string(port);
    return false;
  }
  port_ = static_cast<uint16_t>(bound);
  return true;
}

void ReferenceServer::Run() {
  run_phase_ = 1;
  if (!shutting_down_) server_.listen_after_bind();
  run_phase_ = 2;
}

void ReferenceServer::Start() {
  thread_ = std::thread([this] { Run(); });
}

void ReferenceServer::Shutdown() {
  shutting_down_ = true;
  // httplib ignores a stop before its accept loop runs: wait for it.
  while (run_phase_ == 1 && !server_.is_running()) std::this_thread::yield();
  server_.stop();
}

std::map<std::string, int> ReferenceServer::Seen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

ReferenceServerCounters ReferenceServer::counters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counters_;
}

std::unique_ptr<ConnectionState> ReferenceServer::NewConnectionState() {
  auto state = std::make_unique<ConnectionState>();
  if (!options_.plain) {
    state->protocol = std::make_unique<tambex_server::ServerConnection>(
        policies_.base, options_.seed + connections_++);
  }
  return state;
}

namespace {

// An answer that carries the protocol's header holds this client's
// dictionary id: no shared cache may store it, whatever else it says.
void MakePrivate(httplib::Response& response) {
  tambex_server::Headers cache_control;
  auto range = response.headers.equal_range("Cache-Control");
  for (auto it = range.first; it != range.second; ++it) {
    cache_control.push_back({it->first, it->second});
  }
  response.headers.erase("Cache-Control");
  response.set_header("Cache-Control",
                      tambex_server::PrivateCacheControl(cache_control));
}

}  // namespace

void ReferenceServer::Handle(const httplib::Request& request,
                             httplib::Response& response,
                             std::size_t body_bytes) {
  ConnectionState* state = ConnectionServer::Current();
  if (state == nullptr) {  // cannot happen: every handler runs on a connection
    response.status = 500;
    return;
  }
  if (hook_) {
    ConnectionControl control(state, &policies_,
                              options_.seed + connections_++);
    hook_(static_cast<uint16_t>(request.remote_port), control);
    if (state->drop_after_response) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++counters_.drops;
    }
  }

  tambex_server::Headers headers = HeadersOf(state->request_head);
  auto kind = tambex_server::RequestKind::kPlain;
  if (state->protocol) kind = state->protocol->DecodeRequest(headers);
  if (kind == tambex_server::RequestKind::kRejected) {
    tambex_server::Header stop =
        tambex_server::ServerConnection::RejectionHeader();
    response.status = 400;
    response.set_header(stop.name, stop.value);
    MakePrivate(response);
    response.set_content(
        "{\"error\": \"compressed request not understood; send it in full\"}\n",
        kJsonType);
    std::lock_guard<std::mutex> lock(mutex_);
    ++counters_.rejected;
    return;
  }

  bool control_path = request.method == "GET" && request.path == kSeenPath;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (kind) {
      case tambex_server::RequestKind::kOffer:
        ++counters_.offers;
        break;
      case tambex_server::RequestKind::kCompressed:
        ++counters_.compressed;
        break;
      case tambex_server::RequestKind::kClientStop:
        ++counters_.client_stops;
        break;
      default:
        break;
    }
    if (!control_path) {
      ++counters_.requests;
      if (const std::string* id = FindHeader(headers, kTestIdHeader))
        ++seen_[*id];
    }
  }
  const std::string body =
      control_path ? SeenJson(Seen())
                   : EchoJson(request.method, TargetOf(state->request_head),
                              headers, body_bytes);
  const bool head = request.method == "HEAD";
  const bool unchanged = options_.not_modified && !control_path &&
                         (request.method == "GET" || head) &&
                         (FindHeader(headers, "If-None-Match") != nullptr ||
                          FindHeader(headers, "If-Modified-Since") != nullptr);
  // An answer without a body carries the echo in a header.
  if (!control_path && (head || unchanged))
    response.set_header(kEchoHeader, EchoHeaderValue(body));
  if (unchanged) {
    response.status = 304;
  } else {
    response.set_content(body, kJsonType);
  }

  tambex_server::Header out;
  bool has_protocol_header =
      state->protocol && state->protocol->EncodeResponse(out);
  if (state->rename_dictionary_in_answer) {
    state->rename_dictionary_in_answer = false;
    // Never an id the server draws: those are letters and digits alone.
    out = {"x-TAMbex-Dictionary",
           "renamed-" + state->protocol->dictionary_id()};
    has_protocol_header = true;
  }
  if (has_protocol_header) {
    response.set_header(out.name, out.value);
    MakePrivate(response);
    std::lock_guard<std::mutex> lock(mutex_);
    if (SameNameNoCase(out.name, "x-TAMbex-Stop")) {
      ++counters_.stops;
    } else {
      ++counters_.dictionaries;
    }
  }
}

}  // namespace tambex_tools
