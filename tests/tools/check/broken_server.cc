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

// Break 2.5 compares with these exact spellings; elsewhere the names are matched through Same(),
// whatever their case.
constexpr char kEntries[] = "x-TAMbex-Entries";
constexpr char kStop[] = "x-TAMbex-Stop";
constexpr char kDictionary[] = "x-TAMbex-Dictionary";
// What a sound server takes in one list: as many ids as header lines it
// takes in full, and no more expanded bytes than a head.
constexpr std::size_t kMaxListedIds = 100;
constexpr std::size_t kMaxExpandedBytes = 64 * 1024;

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts keep bytes above 127 from reaching tolower as negative numbers.
bool Same(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// False for an empty string and for signs, blanks or hex, so "-1" and "0x1" do not count as ids.
bool Digits(const std::string& text) {
  return !text.empty() &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// The first header of that name, or end().
Headers::iterator Find(Headers& headers, const std::string& name) {
  return std::find_if(
      headers.begin(), headers.end(),
      [&](const tambex_server::Header& h) { return Same(h.name, name); });
}

Headers::const_iterator Find(const Headers& headers, const std::string& name) {
  return std::find_if(
      headers.begin(), headers.end(),
      [&](const tambex_server::Header& h) { return Same(h.name, name); });
}

// Returns at least one piece, even for an empty value, so callers may take back(). Blanks and
// empty pieces are kept: "3, 4,ab1" gives "3", " 4" and "ab1".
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

// Puts the dictionary id last, where Pieces() users look for it: {"3", "4"} and "ab1" give "3, 4,
// ab1", and no ids give "ab1".
std::string Join(const std::vector<std::string>& ids, const std::string& id) {
  std::string value;
  for (const std::string& piece : ids) value += piece + ", ";
  return value + id;
}

// A request as it came off the socket.
struct Request {
  std::string method;
  std::string target;
  Headers headers;
  // The body is counted and dropped; the echo reports only its size.
  std::size_t body_bytes = 0;
};

// One client connection: its protocol state, what the server gave on it,
// and the steps of serving one request, each with the breaks that act there.
class BrokenConnection {
 public:
  // Keeps a reference to `broken`, which must outlive the connection. The policy's bound is
  // changed before FreshState() makes the first library state from it.
  BrokenConnection(int fd, const std::string& broken)
      : fd_(fd),
        broken_(broken),
        policy_(tambex_server_policy_new(), tambex_server_policy_free) {
    if (Is("5.4")) tambex_server_policy_max_dictionary(policy_.get(), 65536);
    FreshState();
  }

  // Serves requests until the client closes the connection (or a break
  // closes it).
  void Serve() {
    Request request;
    while (ReadRequest(&request)) {
      const bool drop = Is("6.2") && !input_.empty();
      Headers headers = request.headers;
      Headers put_back;  // what a break hid from the library
      BreakBeforeDecoding(&headers, &put_back);
      std::vector<std::string> listed = PrepareEntries(&headers, &put_back);
      Headers app, in_full;
      tambex_server_result result = Decode(headers, listed, &app, &in_full);
      // The operator's stop on every answer after the offer's.
      if (Is("stop after offer") && active_ && result != TAMBEX_SERVER_OFFER) {
        tambex_server_stop(conn_.get());
        active_ = false;
        stopped_ = true;
      }
      app.insert(app.end(), put_back.begin(), put_back.end());
      if (Is("1.7") && result == TAMBEX_SERVER_OFFER) app = request.headers;
      if (Is("lossy echo")) {  // expanded headers lost, names lower-cased
        app = in_full;
        app.insert(app.end(), put_back.begin(), put_back.end());
        for (auto& h : app) h.name = Lower(h.name);
      }
      if (Is("merge repeats")) app = MergeRepeats(app);
      Answer(request, headers, result, app, in_full);
      if (drop) return;
      if (Is("close after rejection") && result == TAMBEX_SERVER_REJECTED)
        return;
    }
  }

 private:
  bool Is(const char* id) const { return broken_ == id; }

  // The lines of one name (any case) as one, at the first one's place, the
  // values joined by ", ": what an HTTP layer that merges repeated lines
  // hands its application.
  static Headers MergeRepeats(const Headers& headers) {
    Headers merged;
    for (const auto& h : headers) {
      auto same =
          std::find_if(merged.begin(), merged.end(),
                       [&](const auto& m) { return Same(m.name, h.name); });
      if (same == merged.end()) {
        merged.push_back(h);
      } else {
        same->value += ", " + h.value;
      }
    }
    return merged;
  }

  // Gives the connection a new library state. The ids learned so far, the dictionary id and the
  // stop flags stay; a caller that wants the flags cleared does so itself.
  void FreshState() {
    conn_.reset(tambex_server_conn_new(policy_.get(), 0));
    active_ = false;
  }

  // Blocks until bytes arrive. False on a close, on an error, or after Stop() has shut the socket
  // down, which is how a waiting worker ends.
  bool Fill() {
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    input_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  // Repeats after partial sends. MSG_NOSIGNAL turns a closed peer into an error instead of a
  // SIGPIPE that would end the test process; the rest of the answer is then dropped.
  void SendAll(const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      ssize_t n =
          send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  // The next request's head and body; false when the connection ends.
  bool ReadRequest(Request* request) {
    // Counts the receives this head needed; one already waiting in input_ needs none.
    int reads = 0;
    std::size_t end;
    while ((end = input_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return false;
      ++reads;
    }
    if (Is("6.3") && reads > 16) {  // a head must come in a few reads
      SendAll("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
      return false;
    }
    const std::string head = input_.substr(0, end);
    input_.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    // The target lies between the first and the last blank: in "GET /a HTTP/1.1" these are at 3
    // and 6, which leaves the 2 characters of "/a".
    const std::size_t first = request_line.find(' ');
    request->method = request_line.substr(0, first);
    request->target =
        request_line.substr(first + 1, request_line.rfind(' ') - first - 1);
    request->headers.clear();
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      // The head was cut before its blank line, so its last header has no line end: npos takes the
      // rest of the text and ends the loop.
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(
          start, line_end == std::string::npos ? line_end : line_end - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      request->headers.push_back(
          {line.substr(0, colon), Trim(line.substr(colon + 1))});
    }
    return ReadBody(request);
  }

  // Must leave input_ at the start of the next request. Breaks 6.4 and 6.5 skip the reading, so
  // the body's bytes are later taken for a request head.
  bool ReadBody(Request* request) {
    request->body_bytes = 0;
    Headers& headers = request->headers;
    auto length = Find(headers, "Content-Length");
    bool chunked = Find(headers, "Transfer-Encoding") != headers.end();
    if (chunked && !Is("6.5")) {
      while (true) {
        std::size_t eol;
        while ((eol = input_.find("\r\n")) == std::string::npos) {
          if (!Fill()) return false;
        }
        const std::size_t size = std::strtoul(input_.c_str(), nullptr, 16);
        // Waits for the size line, the data and the line end after it. For "1a" the size is 26 and
        // eol is 2, so 32 bytes are needed; the final "0" chunk takes 5, its blank line included.
        while (input_.size() < eol + 2 + size + 2) {
          if (!Fill()) return false;
        }
        input_.erase(0, eol + 2 + size + 2);
        if (size == 0) return true;
        request->body_bytes += size;
      }
    }
    if (length != headers.end() && !chunked && !Is("6.4")) {
      request->body_bytes = std::strtoul(length->value.c_str(), nullptr, 10);
      while (input_.size() < request->body_bytes) {
        if (!Fill()) return false;
      }
      input_.erase(0, request->body_bytes);
    }
    return true;
  }

  // The breaks on the protocol's headers and the connection's state that
  // act before the library sees the request. Headers a break hides from the
  // library go to *put_back, for the application.
  void BreakBeforeDecoding(Headers* headers, Headers* put_back) {
    if (Is("2.5")) {  // protocol names compared with their case
      // A protocol header in another letter case is renamed, so the library does not recognise it.
      for (auto& h : *headers) {
        for (const char* name : {"x-TAMbex", kEntries, kStop, kDictionary}) {
          if (Same(h.name, name) && h.name != name)
            h.name = "X-Mangled-" + h.name;
        }
      }
    }
    auto entries = Find(*headers, kEntries);
    auto stop = Find(*headers, kStop);
    auto offer = Find(*headers, "x-TAMbex");
    // Worked out anew for each request and before break 3.4 hides these headers, as Follow() needs
    // it later.
    proxied_ = false;
    for (const char* name : {"Forwarded", "X-Forwarded-For", "Via"})
      proxied_ |= Find(*headers, name) != headers->end();
    const bool protocol = entries != headers->end() || stop != headers->end() ||
                          offer != headers->end();
    // An offer on an active connection (3.3) or after a rejection (4.4) gets a new library state.
    if (offer != headers->end() && Trim(offer->value) == "supported" &&
        ((Is("3.3") && active_) || (Is("4.4") && rejected_))) {
      FreshState();  // ids start at 0 again, or a stopped connection revives
      stopped_ = rejected_ = false;
    }
    // A stop, or a request without protocol headers, that keeps the state:
    // an entries header listing nothing.
    if (Is("4.1") && stop != headers->end() && active_ &&
        entries == headers->end()) {
      *stop = {kEntries, dictionary_id_};
    } else if (Is("4.2") && stop != headers->end() &&
               entries != headers->end()) {
      // The entries header stays, so the library sees a list and no stop.
      headers->erase(stop);
    } else if (Is("4.5") && active_ && !protocol && !proxied_) {
      headers->push_back({kEntries, dictionary_id_});
    }
    if (Is("3.4")) {
      // The proxy's headers are kept from the library but saved for the application, so the echo
      // still shows them.
      for (auto it = headers->begin(); it != headers->end();) {
        bool proxy = Same(it->name, "Forwarded") || Same(it->name, "Via") ||
                     Same(it->name, "X-Forwarded-For");
        if (proxy) put_back->push_back(*it);
        it = proxy ? headers->erase(it) : it + 1;
      }
    }
    // Searched again because the edits above may have erased or added headers, which makes the old
    // iterators invalid.
    entries = Find(*headers, kEntries);
    if (entries == headers->end()) return;
    if (Is("3.7")) {
      // Of two entries headers only the first reaches the library.
      auto second = std::find_if(entries + 1, headers->end(),
                                 [](const tambex_server::Header& h) {
                                   return Same(h.name, kEntries);
                                 });
      if (second != headers->end()) headers->erase(second);
    }
    entries = Find(*headers, kEntries);
    // Neither active nor stopped means that no offer has been taken up here; without the entries
    // header the library sees an ordinary request.
    if (Is("4.6") && !active_ && !stopped_) {
      headers->erase(entries);
    } else if (Is("2.1")) {
      // Moved behind the other headers, so the position the client gave the list is lost.
      tambex_server::Header moved = *entries;
      headers->erase(entries);
      headers->push_back(moved);
    }
  }

  // Rewrites the entries header for the library: its own bounds applied
  // (as many ids as header lines, no more expanded bytes than a head), each
  // id listed once. Returns the whole list to expand, in its order; empty
  // when the library expands the header as it is.
  std::vector<std::string> PrepareEntries(Headers* headers, Headers* put_back) {
    auto entries = Find(*headers, kEntries);
    if (entries == headers->end()) return {};
    std::vector<std::string> pieces = Pieces(entries->value);
    std::string id = Trim(pieces.back());
    pieces.pop_back();
    if (Is("1.3") && !id.empty() && id[0] == 'v') id[0] = dictionary_id_[0];
    if (Is("3.1") && !id.empty()) id = dictionary_id_;
    if (Is("3.2") && id == first_dictionary_id_) id = dictionary_id_;
    std::vector<std::string> ids;
    for (std::string piece : pieces) {
      piece = Trim(piece);
      if (Is("7.1") && remap_.count(piece)) piece = remap_[piece];
      if (Is("6.1")) {  // read as strtoll reads numbers
        if (piece.empty()) continue;
        char* end = nullptr;
        long long number = std::strtoll(piece.c_str(), &end, 0);
        if (end != piece.c_str()) piece = std::to_string(number);
      }
      if (Is("5.1") && Digits(piece) &&
          !given_.count(std::atoll(piece.c_str())))
        continue;  // unknown ids skipped
      ids.push_back(piece);
    }
    std::size_t expanded = 0;
    std::vector<std::string> unique;
    bool all_known = true;
    for (const std::string& piece : ids) {
      if (!Digits(piece) || !given_.count(std::atoll(piece.c_str()))) {
        all_known = false;
        continue;
      }
      const auto& pair = given_[std::atoll(piece.c_str())];
      expanded += pair.first.size() + pair.second.size() + 4;
      if (std::find(unique.begin(), unique.end(), piece) == unique.end())
        unique.push_back(piece);
    }
    const bool too_much =
        ids.size() > kMaxListedIds || expanded > kMaxExpandedBytes;
    // A bound that counts repeats against the ids given, as if no header
    // could come three times.
    const bool tight = Is("5.3") && ids.size() > 2 * given_.size();
    std::vector<std::string> listed;
    if ((too_much && !Is("5.2")) || (Is("2.2") && ids.empty()) || tight) {
      entries->value = "x, " + id;  // the library rejects it as malformed
    } else if (all_known) {
      listed = ids;
      entries->value = Join(unique, id);
    } else {
      entries->value = Join(ids, id);  // the library rejects it itself
    }
    if (Is("3.5")) {  // names in full and as ids let through together
      for (auto it = headers->begin(); it != headers->end();) {
        bool also_id = false;
        for (const std::string& piece : unique)
          also_id |= Same(it->name, given_[std::atoll(piece.c_str())].first);
        if (also_id) put_back->push_back(*it);
        it = also_id ? headers->erase(it) : it + 1;
      }
    }
    return listed;
  }

  // Decodes `headers`; *app gets what the application sees (each listed id
  // expanded as often as it was listed), *in_full the headers sent in full.
  tambex_server_result Decode(const Headers& headers,
                              const std::vector<std::string>& listed,
                              Headers* app, Headers* in_full) {
    std::vector<tambex_server_header> in;
    for (const auto& h : headers)
      in.push_back(
          {h.name.data(), h.name.size(), h.value.data(), h.value.size()});
    tambex_server_result result =
        tambex_server_decode(conn_.get(), in.data(), in.size());
    Headers run;  // the expanded pairs, each id once, in order
    std::size_t run_at = std::string::npos;
    for (std::size_t i = 0; i < tambex_server_decoded_count(conn_.get()); ++i) {
      tambex_server_header h;
      long source;
      tambex_server_decoded_header(conn_.get(), i, &h, &source);
      tambex_server::Header copy{std::string(h.name, h.name_len),
                                 std::string(h.value, h.value_len)};
      if (source < 0 && Is("7.3")) copy.name = Lower(copy.name);
      if (source < 0) {
        if (run_at == std::string::npos) run_at = app->size();
        run.push_back(copy);
      } else {
        app->push_back(copy);
        in_full->push_back(copy);
      }
    }
    if (run_at == std::string::npos) return result;
    Headers expanded = run;
    if (!Is("2.3") && !listed.empty()) {  // repeats expanded again
      std::vector<std::string> order;
      for (const std::string& piece : listed) {
        if (std::find(order.begin(), order.end(), piece) == order.end())
          order.push_back(piece);
      }
      std::map<std::string, tambex_server::Header> by_id;
      for (std::size_t i = 0; i < order.size() && i < run.size(); ++i)
        by_id[order[i]] = run[i];
      expanded.clear();
      std::vector<std::string> in_order = listed;
      if (Is("id order")) {
        std::stable_sort(in_order.begin(), in_order.end(),
                         [](const std::string& a, const std::string& b) {
                           return std::atoll(a.c_str()) < std::atoll(b.c_str());
                         });
      }
      for (const std::string& piece : in_order)
        expanded.push_back(by_id[piece]);
    }
    app->insert(app->begin() + static_cast<long>(run_at), expanded.begin(),
                expanded.end());
    return result;
  }

  // What the server's state does after the request, as the contract has
  // it; mirrored here so that the breaks can act on it.
  void Follow(tambex_server_result result) {
    // The order matters: a rejection is also a stop but sets rejected_ as well, and an offer makes
    // the connection active only if it was not stopped before. A compressed request without a
    // proxy changes nothing.
    if (result == TAMBEX_SERVER_REJECTED) {
      active_ = false;
      stopped_ = rejected_ = true;
    } else if (result == TAMBEX_SERVER_CLIENT_STOP || proxied_ ||
               (result == TAMBEX_SERVER_PLAIN && active_)) {
      active_ = false;
      stopped_ = true;
    } else if (result == TAMBEX_SERVER_OFFER && !stopped_) {
      active_ = true;
    }
  }

  // Learns what the library's dictionary header gives; returns its
  // dictionary id.
  std::string Learn(const std::string& value, const Headers& app) {
    // Reads "5=Accept, 6=Host, ab1" as two pairs and the dictionary id. atoll stops at the "=",
    // and the header gives only names, so the values come from the request's own headers; where a
    // name occurs twice, the last value is kept.
    std::vector<std::string> pieces = Pieces(value);
    const std::string id = Trim(pieces.back());
    if (first_dictionary_id_.empty()) first_dictionary_id_ = id;
    dictionary_id_ = id;
    pieces.pop_back();
    for (const std::string& raw : pieces) {
      const std::string piece = Trim(raw);
      const std::string name = piece.substr(piece.find('=') + 1);
      std::string value_given;
      for (const auto& h : app) {
        if (h.name == name) value_given = h.value;
      }
      given_[std::atoll(piece.c_str())] = {name, value_given};
    }
    return id;
  }

  // Entries a break adds for pairs given before that came in full again.
  std::string SecondIds(
      const Headers& in_full,
      const std::map<long long, std::pair<std::string, std::string>>& given) {
    // A pair given as id 5 that arrives in full again with the same value gets a second id,
    // 900205. The search in `extra` keeps a name from being added twice.
    std::string extra;
    for (const auto& h : in_full) {
      for (const auto& pair : given) {
        if (pair.second.first == h.name && pair.second.second == h.value &&
            extra.find("=" + h.name + ",") == std::string::npos)
          extra += std::to_string(900200 + pair.first) + "=" + h.name + ", ";
      }
    }
    return extra;
  }

  // The answer's dictionary header value, with the breaks that forge it;
  // false when the answer carries none.
  bool DictionaryValue(tambex_server_result result, const Headers& app,
                       const Headers& in_full, std::string* value) {
    const auto given_before = given_;
    tambex_server_header out;
    if (result == TAMBEX_SERVER_OFFER) {  // a fresh state
      name_ids_.clear();
      remap_.clear();
      late_.clear();
    }
    if (result == TAMBEX_SERVER_REJECTED ||
        tambex_server_encode(conn_.get(), &out) == 0) {
      if (Is("7.2") && result != TAMBEX_SERVER_REJECTED && !late_.empty()) {
        *value = late_ + dictionary_id_;  // the last answer's ids, now
        late_.clear();
        return true;
      }
      if (result == TAMBEX_SERVER_COMPRESSED && Is("2.4")) {
        *value = dictionary_id_;  // a dictionary that gives nothing
        return true;
      }
      if (result == TAMBEX_SERVER_PLAIN && Is("1.6") && !stopped_ && !active_) {
        *value = "Zz1";  // a dictionary for a client that never offered
        return true;
      }
      std::string extra = SecondIds(in_full, given_);
      if (Is("1.9") && result == TAMBEX_SERVER_COMPRESSED && !extra.empty()) {
        *value = extra + dictionary_id_;
        return true;
      }
      return false;
    }
    if (std::string(out.name, out.name_len) == kStop) {
      stop_value_.assign(out.value, out.value_len);
      return false;
    }
    value->assign(out.value, out.value_len);
    const std::string id = Learn(*value, app);
    if (Is("unreadable dictionary") && result == TAMBEX_SERVER_OFFER)
      value->insert(value->size() - id.size(), "junk, ");
    if (Is("7.1")) {  // a name's first id given again for its new value
      std::string entries;
      for (const std::string& raw :
           Pieces(value->substr(0, value->size() - id.size()))) {
        const std::string piece = Trim(raw);
        if (piece.empty()) continue;
        const std::string name = piece.substr(piece.find('=') + 1);
        const std::string given = piece.substr(0, piece.find('='));
        auto first = name_ids_.emplace(Lower(name), given);
        // From now on the old id stands for the new value.
        if (first.first->second != given) remap_[first.first->second] = given;
        entries += first.first->second + "=" + name + ", ";
      }
      *value = entries + id;
    }
    if (Is("7.2")) {  // each answer's ids held back for the next one
      std::string entries = value->substr(0, value->size() - id.size());
      *value = late_ + id;
      late_ = entries;
    }
    std::string extra;
    if (result == TAMBEX_SERVER_OFFER) {
      for (std::size_t i = 0; i < app.size(); ++i) {
        const std::string& name = app[i].name;
        if (Is("1.4") && app[i].value.empty()) extra += "900000=" + name + ", ";
        if (Is("1.5") && Same(name, "Connection"))
          extra += "900001=" + name + ", ";
        for (std::size_t j = i + 1; j < app.size(); ++j) {
          if (Is("3.6") && Same(name, app[j].name) &&
              extra.find(name) == std::string::npos)
            extra += "900002=" + name + ", ";
        }
      }
    }
    for (const auto& h : in_full) {
      if (Is("5.6") && h.name.size() > 256) extra += "900003=" + h.name + ", ";
    }
    if (Is("1.9") && result == TAMBEX_SERVER_COMPRESSED)
      extra += SecondIds(in_full, given_before);
    if (Is("5.5") && value->size() > 3000) {
      for (int i = 0; value->size() + extra.size() < 4200; ++i)
        extra +=
            std::to_string(900100 + i) + "=X-Pad-" + std::to_string(i) + ", ";
    }
    value->insert(value->size() - id.size(), extra);
    if (Is("3.2") && id != first_dictionary_id_)
      value->replace(value->size() - id.size(), id.size(),
                     first_dictionary_id_);
    if (Is("1.3")) (*value)[value->size() - id.size()] = 'v';
    if (Is("1.2")) {
      for (std::size_t at; (at = value->find(", ")) != std::string::npos;)
        value->replace(at, 2, ",");
    }
    return true;
  }

  void Answer(const Request& request, const Headers& decoded,
              tambex_server_result result, const Headers& app,
              const Headers& in_full) {
    Follow(result);
    std::string lines;
    std::string body;
    int status = 200;
    if (result == TAMBEX_SERVER_REJECTED) {
      status = 400;
      lines += std::string(kStop) + ": 0\r\n";
      body = Is("4.3")
                 ? tambex_tools::EchoJson(request.method, request.target,
                                          request.headers, request.body_bytes)
                 : "{\"error\": \"send it in full\"}";
    } else {
      body = Is("no echo")
                 ? "ok"
                 : tambex_tools::EchoJson(request.method, request.target, app,
                                          request.body_bytes);
    }
    std::string value;
    bool carries =
        DictionaryValue(result, app, in_full, &value) && !Is("plain");
    if (!stop_value_.empty()) {
      lines += std::string(kStop) + ": " + stop_value_ + "\r\n";
      stop_value_.clear();
    }
    if (carries) {
      lines += std::string(kDictionary) + ": " + value + "\r\n";
      if (Is("1.1") && result == TAMBEX_SERVER_OFFER)
        lines += std::string(kStop) + ": 1\r\n";
    }
    if ((carries || result == TAMBEX_SERVER_REJECTED || !lines.empty()) &&
        !Is("3.8"))
      lines += "Cache-Control: private\r\n";
    if (Is("1.8") && carries && Find(decoded, "Expect") != decoded.end())
      SendAll("HTTP/1.1 100 Continue\r\n" + std::string(kDictionary) + ": " +
              value + "\r\n\r\n");
    SendAll("HTTP/1.1 " + std::to_string(status) +
            (status == 200 ? " OK" : " Bad Request") +
            "\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n" + lines + "\r\n" + body);
  }

  const int fd_;
  const std::string& broken_;
  std::unique_ptr<tambex_server_policy, void (*)(tambex_server_policy*)>
      policy_;
  std::unique_ptr<tambex_server_conn, void (*)(tambex_server_conn*)> conn_{
      nullptr, tambex_server_conn_free};
  std::string input_;
  std::string dictionary_id_;        // of the current state
  std::string first_dictionary_id_;  // of the connection's first state
  std::map<long long, std::pair<std::string, std::string>> given_;
  bool active_ = false;
  bool stopped_ = false;
  bool rejected_ = false;  // stopped by a rejection
  bool proxied_ = false;   // the request in hand shows a proxy
  std::map<std::string, std::string> name_ids_;  // 7.1: a name's first id
  std::map<std::string, std::string> remap_;     // 7.1: what it means now
  std::string late_;        // 7.2: the entries held back for the next answer
  std::string stop_value_;  // the operator's stop the library gave
};

}  // namespace

const std::vector<std::string>& BrokenServer::Breakable() {
  static const std::vector<std::string> cases = {
      "1.1", "1.2", "1.3", "1.4", "1.5", "1.6", "1.7", "1.8", "1.9",
      "2.1", "2.2", "2.3", "2.4", "2.5", "3.1", "3.2", "3.3", "3.4",
      "3.5", "3.6", "3.7", "3.8", "4.1", "4.2", "4.3", "4.4", "4.5",
      "4.6", "5.1", "5.2", "5.3", "5.4", "5.5", "5.6", "6.1", "6.2",
      "6.3", "6.4", "6.5", "7.1", "7.2", "7.3"};
  return cases;
}

BrokenServer::BrokenServer(std::string broken) : broken_(std::move(broken)) {}

BrokenServer::~BrokenServer() { Stop(); }

// Port 0 lets the kernel choose, and the choice is stored before the accepting thread starts. If a
// step after socket() fails, Stop() still closes the listener.
bool BrokenServer::Start() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// The order matters. The flag is set and the open sockets are shut down under the lock, so a
// connection accepted later sees the flag. Then the accepting thread is woken and joined, after
// which workers_ no longer grows and can be walked without the lock. The workers need that lock to
// finish, so it must not be held while they are joined. A second call returns at once.
void BrokenServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || listener_ < 0) return;
    stopping_ = true;
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
  }
  shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  close(listener_);
}

void BrokenServer::Accept() {
  while (true) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // Taken only after accept4 returns, so a waiting accept does not block Stop() or the workers.
    std::lock_guard<std::mutex> lock(mutex_);
    // A connection that arrives while the server stops is closed here, as no worker will own it.
    if (fd < 0 || stopping_) {
      if (fd >= 0) close(fd);
      return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Listed before its worker starts, because Serve() expects to find it there and Stop() must be
    // able to shut it down.
    open_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void BrokenServer::Serve(int fd) {
  // The temporary lives only for this statement, so the library state is freed before the socket
  // closes.
  BrokenConnection(fd, broken_).Serve();
  std::lock_guard<std::mutex> lock(mutex_);
  // Removed and closed under one lock; otherwise Stop() could shut down a descriptor number
  // already reused for something else.
  open_.erase(std::find(open_.begin(), open_.end(), fd));
  close(fd);
}

}  // namespace tambex_check_test
