/*
 * Runs a loopback HTTP/1.1 server that normally echoes each request as JSON and speaks the header
 * protocol through the tambex_server library, departing from it in the one way that broken_
 * selects. Start binds and launches the accept thread, which gives each connection a Serve thread;
 * Stop shuts the sockets down and joins them all. Serve reads a request, edits its headers, lets
 * the library decode them, rebuilds the list the application would see and writes the answer.
 * Protocol state stays local to each Serve call, while mutex_ guards the open sockets and the
 * stopping flag shared between threads.
 */
#include "broken_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "echo_json.h"
#include "tambex_server/tambex_server.h"

namespace tambex_check_test {
namespace {

using Headers = tambex_server::Headers;

constexpr char kEntries[] = "x-TAMbex-Entries";
constexpr char kStop[] = "x-TAMbex-Stop";
constexpr char kDictionary[] = "x-TAMbex-Dictionary";
// What a sound server takes in one list: as many ids as header lines it
// takes in full, and no more expanded bytes than a head.
constexpr std::size_t kMaxListedIds = 100;
constexpr std::size_t kMaxExpandedBytes = 64 * 1024;

// The sizes are compared first because std::equal takes no end for its second range and would read
// past a shorter `b`.
bool Same(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Refuses empty text, signs and inner spaces, so callers can tell a plain decimal id from anything
// else before handing it to atoll.
bool Digits(const std::string& text) {
  return !text.empty() &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

Headers::iterator Find(Headers& headers, const std::string& name) {
  return std::find_if(
      headers.begin(), headers.end(),
      [&](const tambex_server::Header& h) { return Same(h.name, name); });
}

// Pieces stay untrimmed and empty ones are kept, so "3, 7, ab" gives "3", " 7" and " ab". At least
// one piece comes back even for empty text, which lets callers use back() unchecked.
std::vector<std::string> Pieces(const std::string& value) {
  std::vector<std::string> pieces;
  std::size_t start = 0, comma;
  while ((comma = value.find(',', start)) != std::string::npos) {
    pieces.push_back(value.substr(start, comma - start));
    start = comma + 1;
  }
  pieces.push_back(value.substr(start));
  return pieces;
}

// Puts the dictionary id last, where the list format expects it: ids 3 and 7 with "ab" give "3, 7,
// ab", and no ids give "ab" alone.
std::string Join(const std::vector<std::string>& ids, const std::string& id) {
  std::string value;
  for (const std::string& piece : ids) value += piece + ", ";
  return value + id;
}

// One client connection: its protocol state and what the server gave.
struct Connection {
  // The deleter is a function pointer and has to be supplied here; later resets keep it and free
  // the previous connection state.
  std::unique_ptr<tambex_server_conn, void (*)(tambex_server_conn*)> conn{
      nullptr, tambex_server_conn_free};
  std::string dictionary_id;        // of the current state
  std::string first_dictionary_id;  // of the connection's first state
  // Maps each id taken from the library's answers to the header name and value it stands for, so
  // that Serve can measure and expand lists itself. Replacing the library state does not clear it.
  std::map<long long, std::pair<std::string, std::string>> given;
  // Serve's own record of the protocol state, kept beside the library's: an accepted offer sets
  // it, and a stop, a proxy header, a rejection or a plain request clears it.
  bool active = false;
  bool stopped = false;
  bool rejected = false;  // stopped by a rejection
};

}  // namespace

// The ids Serve compares with broken_. It also recognises "plain" and "no echo", which are not in
// this list.
const std::vector<std::string>& BrokenServer::Breakable() {
  static const std::vector<std::string> cases = {
      "1.1", "1.2", "1.3", "1.4", "1.5", "1.6", "1.7", "1.8", "1.9", "2.1",
      "2.2", "2.3", "2.4", "2.5", "3.1", "3.2", "3.3", "3.4", "3.5", "3.6",
      "3.7", "3.8", "4.1", "4.2", "4.3", "4.4", "4.5", "4.6", "5.1", "5.2",
      "5.3", "5.4", "5.5", "5.6", "6.1", "6.2", "6.3", "6.4", "6.5"};
  return cases;
}

BrokenServer::BrokenServer(std::string broken) : broken_(std::move(broken)) {}

BrokenServer::~BrokenServer() { Stop(); }

bool BrokenServer::Start() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port asks the kernel for a free one; getsockname below writes the chosen port back
  // into `address`.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return false;
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
  return true;
}

void BrokenServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call, or one without a listener, ends here, so threads are joined and the listener
    // closed only once.
    if (stopping_ || listener_ < 0) return;
    stopping_ = true;
    // Shutting down instead of closing wakes a blocked recv while the descriptor stays owned by
    // its Serve thread, which closes it itself.
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
  }
  shutdown(listener_, SHUT_RDWR);
  // The acceptor goes first because it is what adds to workers_. The lock is already released,
  // since each worker needs it to finish and joining under it would deadlock.
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  close(listener_);
}

void BrokenServer::Accept() {
  while (true) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // Taken only after accept4 returns, so that a waiting accept does not block Stop. A connection
    // that arrives once stopping_ is set is closed unserved.
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd < 0 || stopping_) {
      if (fd >= 0) close(fd);
      return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Registered before its worker starts and under the same lock: Stop can then reach the socket,
    // and Serve finds it in the list when it ends.
    open_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void BrokenServer::Serve(int fd) {
  auto is = [this](const char* id) { return broken_ == id; };
  tambex_server_policy* policy = tambex_server_policy_new();
  if (is("5.4")) tambex_server_policy_max_dictionary(policy, 65536);
  Connection c;
  // Replaces only the library state and the active flag; ids already given and both dictionary ids
  // stay in `c`.
  auto fresh_state = [&] {
    c.conn.reset(tambex_server_conn_new(policy, 0));
    c.active = false;
  };
  fresh_state();
  std::string input;
  auto fill = [&]() {
    char buffer[65536];
    // Zero means the peer closed and a negative value an error; both end the connection. Bytes
    // beyond the current request remain in `input` for the next round.
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    input.append(buffer, static_cast<std::size_t>(n));
    return true;
  };
  auto send_all = [&](const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed peer into an error instead of a process-ending SIGPIPE.
      ssize_t n =
          send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  };
  while (true) {
    // The head.
    int reads = 0;
    std::size_t end;
    while ((end = input.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) goto done;
      ++reads;
    }
    // Under 6.3 a head that took more than 16 reads to arrive is refused, whatever its size.
    if (is("6.3") && reads > 16) {
      send_all(
          "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: "
          "close\r\n\r\n");
      goto done;
    }
    std::string head = input.substr(0, end);
    input.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    std::string method = request_line.substr(0, request_line.find(' '));
    // The target lies between the first and the last space: in "GET /a HTTP/1.1" these are at 3
    // and 6, so two characters from 4 on give "/a".
    std::size_t target_start = request_line.find(' ') + 1;
    std::string target = request_line.substr(
        target_start, request_line.rfind(' ') - target_start);
    Headers headers;
    // `line_end` marks the line break before the next header. The head was cut before its final
    // break, so the last line finds none and ends the loop after being read.
    while (line_end != std::string::npos) {
      std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string line =
          head.substr(start, line_end == std::string::npos ? std::string::npos
                                                           : line_end - start);
      std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      headers.push_back({line.substr(0, colon), Trim(line.substr(colon + 1))});
    }
    // The body.
    std::size_t body_bytes = 0;
    auto length = Find(headers, "Content-Length");
    auto coding = Find(headers, "Transfer-Encoding");
    // A transfer coding takes precedence over a length. Under 6.5 a coded body, and under 6.4 a
    // sized one, stays in `input` and is read as the start of the next request.
    if (coding != headers.end() && !is("6.5")) {
      while (true) {
        std::size_t eol;
        while ((eol = input.find("\r\n")) == std::string::npos)
          if (!fill()) goto done;
        // strtoul stops at the first non-hex character, so a chunk extension is ignored. For
        // "5\r\nhello\r\n" eol is 1 and 1 + 2 + 5 + 2 = 10 bytes are removed.
        std::size_t size = std::strtoul(input.c_str(), nullptr, 16);
        while (input.size() < eol + 2 + size + 2)
          if (!fill()) goto done;
        input.erase(0, eol + 2 + size + 2);
        if (size == 0) break;
        body_bytes += size;
      }
    } else if (length != headers.end() && coding == headers.end() &&
               !is("6.4")) {
      body_bytes = std::strtoul(length->value.c_str(), nullptr, 10);
      while (input.size() < body_bytes)
        if (!fill()) goto done;
      input.erase(0, body_bytes);
    }
    // A server that reads one request per read drops what came behind it.
    const bool drop_connection = is("6.2") && !input.empty();

    // What the request carries, and the breaks that act before decoding.
    const Headers received = headers;
    // Under 2.5 a protocol header in any other letter case is renamed, so the case-blind lookups
    // below miss it. `received` keeps the original name.
    if (is("2.5")) {
      for (auto& h : headers) {
        for (const char* name : {"x-TAMbex", kEntries, kStop, kDictionary}) {
          if (Same(h.name, name) && h.name != name)
            h.name = "X-Mangled-" + h.name;
        }
      }
    }
    auto entries = Find(headers, kEntries);
    auto stop = Find(headers, kStop);
    auto offer = Find(headers, "x-TAMbex");
    bool proxied = false;
    for (const char* name : {"Forwarded", "X-Forwarded-For", "Via"})
      proxied |= Find(headers, name) != headers.end();
    if (offer != headers.end() && Trim(offer->value) == "supported") {
      // A repeated offer on an active connection (3.3), or one after a rejection (4.4), starts
      // over with a new library state.
      if ((is("3.3") && c.active) || (is("4.4") && c.rejected)) {
        fresh_state();
        c.stopped = c.rejected = false;
      }
    }
    // Settled before the edits below, so that 4.5 judges what the client sent and not what another
    // step rewrote.
    bool protocol = entries != headers.end() || stop != headers.end() ||
                    offer != headers.end();
    // Under 4.1 a client's stop becomes a list with no ids, which hides the stop from the library;
    // under 4.2 a stop next to a list is dropped.
    if (is("4.1") && stop != headers.end() && c.active &&
        entries == headers.end())
      *stop = {kEntries, c.dictionary_id};
    if (is("4.2") && stop != headers.end() && entries != headers.end())
      headers.erase(stop);
    if (is("4.5") && c.active && !protocol && !proxied)
      headers.push_back({kEntries, c.dictionary_id});
    Headers proxies;
    // Under 3.4 proxy headers are withheld from the library and rejoin the application's list
    // after decoding. `proxied` is already known, so Serve's own state still stops.
    if (is("3.4")) {
      for (auto it = headers.begin(); it != headers.end();) {
        bool proxy = Same(it->name, "Forwarded") || Same(it->name, "Via") ||
                     Same(it->name, "X-Forwarded-For");
        if (proxy) proxies.push_back(*it);
        it = proxy ? headers.erase(it) : it + 1;
      }
    }
    if (is("3.7")) {
      auto first = Find(headers, kEntries);
      if (first != headers.end()) {
        auto second = std::find_if(first + 1, headers.end(),
                                   [](const tambex_server::Header& h) {
                                     return Same(h.name, kEntries);
                                   });
        if (second != headers.end()) headers.erase(second);
      }
    }
    // Erasing or appending above may have invalidated the iterator, so the list is looked up
    // afresh, as after each later step that can change `headers`.
    entries = Find(headers, kEntries);
    if (is("4.6") && entries != headers.end() && !c.active && !c.stopped)
      headers.erase(entries);
    entries = Find(headers, kEntries);
    if (is("2.1") && entries != headers.end()) {
      tambex_server::Header moved = *entries;
      headers.erase(entries);
      headers.push_back(moved);
    }
    entries = Find(headers, kEntries);
    // The listed ids, each once, for the library; the full list to expand.
    std::vector<std::string> listed;
    Headers removed_in_full;
    if (entries != headers.end()) {
      std::vector<std::string> pieces = Pieces(entries->value);
      // The last piece is the dictionary id; the remaining ones are entry ids.
      std::string id = Trim(pieces.back());
      pieces.pop_back();
      // Undoes the change 1.3 makes to outgoing ids: a given "a7" went out as "v7" and is restored
      // before the library sees it.
      if (is("1.3") && !id.empty() && id[0] == 'v') id[0] = c.dictionary_id[0];
      if (is("3.1") && !id.empty()) id = c.dictionary_id;
      // 3.2 keeps announcing the connection's first id, so that one is translated back to the
      // current id here.
      if (is("3.2") && id == c.first_dictionary_id) id = c.dictionary_id;
      std::vector<std::string> ids;
      for (std::string piece : pieces) {
        piece = Trim(piece);
        if (is("6.1")) {
          if (piece.empty()) continue;
          char* end = nullptr;
          // Base 0 accepts other notations and ignores trailing text: "0x1F" becomes "31", "010"
          // becomes "8" and "7abc" becomes "7".
          long long number = std::strtoll(piece.c_str(), &end, 0);
          if (end != piece.c_str()) piece = std::to_string(number);
        }
        if (is("5.1") && Digits(piece) &&
            !c.given.count(std::atoll(piece.c_str())))
          continue;
        ids.push_back(piece);
      }
      std::size_t expanded = 0;
      std::vector<std::string> unique;
      bool all_known = true;
      // Repeats count towards `expanded` each time, because each one yields a header, but enter
      // `unique` once. For 3, 3, 7 the sizes of 3 are added twice and `unique` is 3, 7.
      for (const std::string& piece : ids) {
        if (!Digits(piece) || !c.given.count(std::atoll(piece.c_str()))) {
          all_known = false;
          continue;
        }
        const auto& pair = c.given[std::atoll(piece.c_str())];
        expanded += pair.first.size() + pair.second.size() + 4;
        if (std::find(unique.begin(), unique.end(), piece) == unique.end())
          unique.push_back(piece);
      }
      bool too_much =
          ids.size() > kMaxListedIds || expanded > kMaxExpandedBytes;
      // A bound that counts repeats against the ids given, as if no header
      // could come three times.
      bool tight = is("5.3") && ids.size() > 2 * c.given.size();
      // Refuses lists over the bounds unless 5.2 lifts them, empty lists under 2.2, and under 5.3
      // lists longer than twice the ids given: with 3 given, a seventh id is too many.
      if ((too_much && !is("5.2")) || (is("2.2") && ids.empty()) || tight) {
        entries->value = "x, " + id;  // the library rejects it as malformed
      } else if (all_known) {
        // The library gets each id once while `listed` keeps order and repeats for the expansion
        // below. With an unknown id `listed` stays empty and the library judges the full list.
        listed = ids;
        entries->value = Join(unique, id);
      } else {
        entries->value = Join(ids, id);
      }
      // Under 3.5 a header sent in full that shares its name with a listed id is withheld here and
      // appended after decoding, which changes its place.
      if (is("3.5")) {
        for (auto it = headers.begin(); it != headers.end();) {
          bool also_id = false;
          for (const std::string& piece : unique)
            also_id |= Same(it->name, c.given[std::atoll(piece.c_str())].first);
          if (also_id) removed_in_full.push_back(*it);
          it = also_id ? headers.erase(it) : it + 1;
        }
      }
    }

    // Decoding.
    std::vector<tambex_server_header> in;
    // `in` only points into the strings of `headers`, so these must not change while it is in use.
    for (const auto& h : headers)
      in.push_back(
          {h.name.data(), h.name.size(), h.value.data(), h.value.size()});
    tambex_server_result result =
        tambex_server_decode(c.conn.get(), in.data(), in.size());
    Headers app;
    Headers in_full;
    std::vector<tambex_server::Header> run;  // the expanded pairs, in order
    std::size_t run_at = std::string::npos;
    for (std::size_t i = 0; i < tambex_server_decoded_count(c.conn.get());
         ++i) {
      tambex_server_header h;
      long source;
      tambex_server_decoded_header(c.conn.get(), i, &h, &source);
      tambex_server::Header copy{std::string(h.name, h.name_len),
                                 std::string(h.value, h.value_len)};
      // A negative source marks a header expanded from the list. `run_at` remembers where the
      // first of them belongs among those sent in full.
      if (source < 0) {
        if (run_at == std::string::npos) run_at = app.size();
        run.push_back(copy);
      } else {
        app.push_back(copy);
        in_full.push_back(copy);
      }
    }
    if (run_at != std::string::npos) {
      Headers expanded;
      // Pairs the distinct ids with the expanded headers by position, then repeats them as listed:
      // 3, 3, 7 with run A, B gives A, A, B. Under 2.3 the repeats stay collapsed.
      if (is("2.3") || listed.empty()) {
        expanded = run;
      } else {
        std::map<std::string, tambex_server::Header> by_id;
        std::vector<std::string> order;
        for (const std::string& piece : listed)
          if (std::find(order.begin(), order.end(), piece) == order.end())
            order.push_back(piece);
        for (std::size_t i = 0; i < order.size() && i < run.size(); ++i)
          by_id[order[i]] = run[i];
        for (const std::string& piece : listed)
          expanded.push_back(by_id[piece]);
      }
      // Inserted before anything is appended to `app`, while `run_at` still refers to the list it
      // was measured on.
      app.insert(app.begin() + static_cast<long>(run_at), expanded.begin(),
                 expanded.end());
    }
    app.insert(app.end(), removed_in_full.begin(), removed_in_full.end());
    app.insert(app.end(), proxies.begin(), proxies.end());
    if (is("1.7") && result == TAMBEX_SERVER_OFFER) app = received;

    // The answer.
    std::string answer_headers;
    std::string body;
    int status = 200;
    // The stop header with value 0 on a 400 asks the client to send the request again. No
    // dictionary header is encoded for this answer.
    if (result == TAMBEX_SERVER_REJECTED) {
      status = 400;
      answer_headers += std::string(kStop) + ": 0\r\n";
      body = is("4.3")
                 ? tambex_tools::EchoJson(method, target, received, body_bytes)
                 : "{\"error\": \"send it in full\"}";
      c.active = false;
      c.stopped = c.rejected = true;
    } else {
      body = tambex_tools::EchoJson(method, target, app, body_bytes);
      if (result == TAMBEX_SERVER_OFFER && !c.stopped && !proxied)
        c.active = true;
      // A client stop, a proxy header or a plain request on an active connection ends the protocol
      // for this connection.
      if (result == TAMBEX_SERVER_CLIENT_STOP || proxied ||
          (result == TAMBEX_SERVER_PLAIN && c.active)) {
        c.active = false;
        c.stopped = true;
      }
    }
    tambex_server_header out;
    std::string value;
    bool carries = result != TAMBEX_SERVER_REJECTED &&
                   tambex_server_encode(c.conn.get(), &out) != 0;
    // Copied before this answer's ids are recorded, so that 1.9 matches only pairs the client had
    // already been given.
    const auto given_before = c.given;
    if (carries) {
      value.assign(out.value, out.value_len);
      std::vector<std::string> pieces = Pieces(value);
      std::string id = Trim(pieces.back());
      if (c.first_dictionary_id.empty()) c.first_dictionary_id = id;
      c.dictionary_id = id;
      pieces.pop_back();
      for (const std::string& raw : pieces) {
        std::string piece = Trim(raw);
        std::string name = piece.substr(piece.find('=') + 1);
        std::string given_value;
        // The name must match exactly, and with several such headers the last value is recorded.
        // For "12=Accept" atoll stops at '=' and yields 12.
        for (const auto& h : app)
          if (h.name == name) given_value = h.value;
        c.given[std::atoll(piece.c_str())] = {name, given_value};
      }
      // Collects the entries a break adds. They are not recorded in c.given, so a client that
      // lists one of their ids is using an id unknown there.
      std::string extra;
      if (result == TAMBEX_SERVER_OFFER) {
        for (const auto& h : app) {
          if (is("1.4") && h.value.empty()) extra += "900000=" + h.name + ", ";
          if (is("1.5") && Same(h.name, "Connection"))
            extra += "900001=" + h.name + ", ";
        }
        if (is("3.6")) {
          for (std::size_t i = 0; i < app.size(); ++i)
            for (std::size_t j = i + 1; j < app.size(); ++j)
              if (Same(app[i].name, app[j].name) &&
                  extra.find(app[i].name) == std::string::npos)
                extra += "900002=" + app[i].name + ", ";
        }
      }
      for (const auto& h : in_full) {
        if (is("5.6") && h.name.size() > 256)
          extra += "900003=" + h.name + ", ";
        // Under 1.9 a pair sent in full although it already has an id gets a second one: old id 7
        // leads to 900207.
        if (is("1.9") && result == TAMBEX_SERVER_COMPRESSED) {
          for (const auto& given : given_before) {
            if (given.second.first == h.name &&
                given.second.second == h.value &&
                extra.find("=" + h.name + ",") == std::string::npos)
              extra +=
                  std::to_string(900200 + given.first) + "=" + h.name + ", ";
          }
        }
      }
      // Under 5.5 a value above 3000 bytes is padded with made-up entries until value and extras
      // together reach 4200 bytes.
      if (is("5.5") && value.size() > 3000) {
        for (int i = 0; value.size() + extra.size() < 4200; ++i)
          extra +=
              std::to_string(900100 + i) + "=X-Pad-" + std::to_string(i) + ", ";
      }
      // Extras go in front of the dictionary id, which must stay last: "1=Accept, ab" with
      // "900000=X-A, " becomes "1=Accept, 900000=X-A, ab".
      value.insert(value.size() - id.size(), extra);
      if (is("3.2") && id != c.first_dictionary_id)
        value.replace(value.size() - id.size(), id.size(),
                      c.first_dictionary_id);
      // Makes the dictionary id look like a version marker, which the response parser drops when
      // it is not the first piece.
      if (is("1.3")) value[value.size() - id.size()] = 'v';
      if (is("1.2")) {
        for (std::size_t at; (at = value.find(", ")) != std::string::npos;)
          value.replace(at, 2, ",");
      }
      if (is("1.1") && result == TAMBEX_SERVER_OFFER)
        answer_headers += std::string(kStop) + ": 1\r\n";
    } else if (result == TAMBEX_SERVER_COMPRESSED && is("2.4")) {
      carries = true;
      value = c.dictionary_id;
    } else if (result == TAMBEX_SERVER_PLAIN && is("1.6") && !c.active &&
               !c.stopped) {
      carries = true;
      value = "Zz1";
    }
    // The library had nothing to teach here, so 1.9 builds a whole header value from the repeated
    // pairs and the current id.
    if (is("1.9") && !carries && result == TAMBEX_SERVER_COMPRESSED) {
      std::string extra;
      for (const auto& h : in_full)
        for (const auto& given : c.given)
          if (given.second.first == h.name && given.second.second == h.value &&
              extra.find("=" + h.name + ",") == std::string::npos)
            extra += std::to_string(900200 + given.first) + "=" + h.name + ", ";
      if (!extra.empty()) {
        carries = true;
        value = extra + c.dictionary_id;
      }
    }
    if (is("plain")) carries = false;
    if (is("no echo") && status == 200) body = "ok";
    if (carries) {
      answer_headers += std::string(kDictionary) + ": " + value + "\r\n";
    }
    bool protocol_answer = carries || result == TAMBEX_SERVER_REJECTED;
    // A dictionary or a rejection concerns this connection alone, so the answer is kept out of
    // shared caches, except under 3.8.
    if (protocol_answer && !is("3.8"))
      answer_headers += "Cache-Control: private\r\n";
    // Under 1.8 the dictionary header goes out on an interim response first, then again on the
    // final one.
    if (is("1.8") && carries && Find(headers, "Expect") != headers.end())
      send_all("HTTP/1.1 100 Continue\r\n" + std::string(kDictionary) + ": " +
               value + "\r\n\r\n");
    send_all("HTTP/1.1 " + std::to_string(status) +
             (status == 200 ? " OK" : " Bad Request") +
             "\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n" + answer_headers + "\r\n" +
             body);
    if (drop_connection) break;
  }
done:
  tambex_server_policy_free(policy);
  // Removing and closing under one lock keeps Stop from shutting down a descriptor number that has
  // been closed and reused.
  std::lock_guard<std::mutex> lock(mutex_);
  open_.erase(std::find(open_.begin(), open_.end(), fd));
  close(fd);
}

}  // namespace tambex_check_test
