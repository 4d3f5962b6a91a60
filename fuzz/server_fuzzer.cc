// Fuzzes the server library over one connection: every byte a client sends
// is attacker input. The input is a script, one command a line:
//
//   policy N      (first line only) 0 the default policy, 1 the comparison
//                 policy, 2 a tiny one (200-byte bound, 16-byte values,
//                 churn after one change, no id for Authorization, heads of
//                 at most 40 lines and 2,000 bytes); the dictionary id is
//                 "D7"
//   req           decode the request whose "Name: value" lines follow, up
//                 to a line ".", then encode its response
//   drop          the same, but the response never goes out
//   stop          the operator stops the protocol
//
// Inside a request, "#rep N" repeats the previous header N times (up to
// 2000) and "#long N" makes its value N bytes longer (up to 70000).
//
// Every request goes to two connections, one through the C++ interface and
// one through the C interface, which must agree. Both are checked against a
// model of the contract kept here: what the application may receive (only
// the headers of this request, or pairs this connection announced, exactly
// as announced), which requests must be rejected and why, and that a
// rejected one never reaches the application. Every dictionary header must
// give ids counting up from 0, never twice (a second offer starts a fresh
// state whose ids count on), each to a token name of at most 256 bytes that
// the request sent once in full with a value the client can learn, in a
// header line of at most 4 KiB; the state must stay within its byte bound
// and its memory within a fixed multiple of it.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "header_text.h"
#include "tambex_server/header.h"
#include "tambex_server/policy.h"
#include "tambex_server/server_connection.h"
#include "tambex_server/tambex_server.h"

namespace {

using tambex_harness::IsToken;
using tambex_harness::LowerName;
using tambex_harness::RenderHeaders;

using tambex_server::Header;
using tambex_server::Headers;
using tambex_server::Policy;
using tambex_server::RequestKind;
using tambex_server::ServerConnection;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "server invariant broken: %s\n", what.c_str());
  std::abort();
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

bool IsFraming(const std::string& lower) {
  for (const char* name :
       {"content-length", "transfer-encoding", "connection", "keep-alive",
        "proxy-connection", "upgrade", "te", "trailer", "expect"}) {
    if (lower == name) return true;
  }
  return false;
}

// The contract, kept independently of the library: the connection's phase
// and the pairs it announced.
class Model {
 public:
  explicit Model(const Policy& policy) : policy_(policy) {}

  // What decoding `request` must give: the kind (kRejected included) and,
  // unless rejected, the request the application sees; `reason()` is then
  // why it was rejected.
  RequestKind Expect(const Headers& request, Headers* decoded) {
    std::size_t entries = 0, entries_at = 0;
    bool offer = false, stop = false, proxy = false;
    for (std::size_t i = 0; i < request.size(); ++i) {
      const std::string name = LowerName(request[i].name);
      if (name == "x-tambex-entries" && entries++ == 0) entries_at = i;
      if (name == "x-tambex" && Trim(request[i].value) == "supported")
        offer = true;
      if (name == "x-tambex-stop") stop = true;
      if (name == "forwarded" || name == "x-forwarded-for" || name == "via") {
        proxy = true;
      }
    }
    std::vector<uint32_t> listed;
    reason_ = "";
    RequestKind kind;
    if (stop) {
      Drop();
      kind = Rejects(entries > 0 ? "entries beside a stop" : "")
                 ? RequestKind::kRejected
                 : RequestKind::kClientStop;
    } else if (proxy) {
      // The connection may carry other clients: never the protocol again.
      Drop();
      kind = Rejects(entries > 0 ? "through a proxy" : "")
                 ? RequestKind::kRejected
             : offer ? RequestKind::kOffer
                     : RequestKind::kPlain;
    } else if (entries > 0) {
      const char* why = entries > 1 ? "two entries headers"
                        : !active_  ? "entries without state"
                                    : Parse(request, entries_at, &listed);
      if (why[0] == '\0') why = InFullAndAsId(request, listed);
      kind = Rejects(why) ? RequestKind::kRejected : RequestKind::kCompressed;
    } else if (offer) {
      if (active_ && !stop_pending_) {
        // Another client: a fresh state, whose ids count on.
        pairs_.clear();
        bytes_ = 0;
        first_id_ = next_id_;
      }
      if (fresh_) {
        fresh_ = false;
        active_ = true;
      }
      kind = RequestKind::kOffer;
    } else {
      if (active_) Drop();
      kind = RequestKind::kPlain;
    }
    if (kind == RequestKind::kRejected) {
      Drop();
      return kind;
    }
    decoded->clear();
    for (std::size_t i = 0; i < request.size(); ++i) {
      if (tambex_server::IsProtocolHeader(request[i].name)) {
        if (kind == RequestKind::kCompressed && i == entries_at) {
          for (uint32_t id : listed) decoded->push_back(pairs_[id]);
        }
        continue;
      }
      decoded->push_back(request[i]);
    }
    expanded_ = kind == RequestKind::kCompressed ? listed.size() : 0;
    owes_ = active_ &&
            (kind == RequestKind::kOffer || kind == RequestKind::kCompressed);
    offer_answer_ = kind == RequestKind::kOffer;
    return kind;
  }

  // Why the last request was rejected ("" when it was not), and how many
  // ids it expanded.
  const std::string& reason() const { return reason_; }
  std::size_t expanded() const { return expanded_; }

  // Checks the answer to a request decoded as `kind` into `decoded`.
  void CheckAnswer(RequestKind kind, const Headers& decoded, bool has_answer,
                   const Header& answer) {
    if (kind == RequestKind::kRejected) {
      if (!has_answer || answer.name != "x-TAMbex-Stop" ||
          answer.value != "0") {
        Fail("a rejection without its stop header");
      }
      return;
    }
    if (stop_pending_ && active_) {
      if (!has_answer || answer.name != "x-TAMbex-Stop" ||
          answer.value != "1") {
        Fail("the operator's stop did not go out");
      }
      Drop();
      return;
    }
    if (!owes_) {
      if (has_answer) Fail("an answer where none is due: " + answer.value);
      return;
    }
    if (!has_answer) {
      if (offer_answer_) Fail("an offer answered without a dictionary");
      return;
    }
    if (answer.name != "x-TAMbex-Dictionary") Fail("answer " + answer.name);
    CheckDictionary(decoded, answer.value);
  }

  void Stop() {
    if (active_) {
      stop_pending_ = true;
    } else {
      Drop();
    }
  }
  void Drop() {
    fresh_ = active_ = stop_pending_ = owes_ = false;
    pairs_.clear();
    bytes_ = 0;
    first_id_ = next_id_;
  }
  // The response to the last request never went out.
  void Skip() { owes_ = false; }

  bool active() const { return active_; }
  std::size_t bytes() const { return bytes_; }
  std::size_t ids() const { return next_id_; }

 private:
  // Notes `why` as the rejection's reason; whether there is one.
  bool Rejects(const char* why) {
    reason_ = why;
    expanded_ = 0;
    return !reason_.empty();
  }

  // Reads the ids of the entries header `request[entries_at]` into
  // `listed` (as indexes into pairs_); why the contract says it does not
  // expand, or "".
  const char* Parse(const Headers& request, std::size_t entries_at,
                    std::vector<uint32_t>* listed) const {
    const std::string& value = request[entries_at].value;
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
      std::size_t comma = value.find(',', start);
      pieces.push_back(Trim(value.substr(start, comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (pieces.back() != "D7") return "unknown dictionary id";
    pieces.pop_back();
    // The expanded request's lines and bytes: those sent in full, then the
    // listed pairs'.
    std::size_t lines = 0, bytes = 0;
    for (const Header& h : request) {
      if (tambex_server::IsProtocolHeader(h.name)) continue;
      ++lines;
      bytes += h.name.size() + h.value.size() + 4;
    }
    for (const std::string& piece : pieces) {
      // The first piece that fails decides.
      if (piece.empty()) return "malformed entries";
      std::size_t id = 0;
      for (char c : piece) {
        if (c < '0' || c > '9') return "malformed entries";
        if (id < (std::size_t{1} << 40))
          id = id * 10 + static_cast<std::size_t>(c - '0');
      }
      if (id < first_id_ || id >= first_id_ + pairs_.size())
        return "unknown id";
      if (policy_.max_header_lines != 0 && lines >= policy_.max_header_lines) {
        return "too many ids";
      }
      const uint32_t index = static_cast<uint32_t>(id - first_id_);
      listed->push_back(index);
      ++lines;
      bytes += pairs_[index].name.size() + pairs_[index].value.size() + 4;
    }
    return policy_.max_head_bytes == 0 || bytes <= policy_.max_head_bytes
               ? ""
               : "expansion too large";
  }

  // Our client sends a name all as ids or all in full.
  const char* InFullAndAsId(const Headers& request,
                            const std::vector<uint32_t>& listed) const {
    for (const Header& h : request) {
      for (uint32_t index : listed) {
        if (LowerName(h.name) == LowerName(pairs_[index].name)) {
          return "name sent in full and as id";
        }
      }
    }
    return "";
  }

  void CheckDictionary(const Headers& decoded, const std::string& value) {
    if (std::string("x-TAMbex-Dictionary: ").size() + value.size() > 4096) {
      Fail("a dictionary header line over 4 KiB");
    }
    // "N=Name, " pieces, then the dictionary id.
    std::size_t start = 0;
    bool any = false;
    for (;;) {
      std::size_t comma = value.find(", ", start);
      std::string piece = value.substr(start, comma - start);
      if (comma == std::string::npos) {
        if (piece != "D7") Fail("dictionary id " + piece);
        break;
      }
      start = comma + 2;
      std::size_t eq = piece.find('=');
      if (eq == std::string::npos) Fail("entry without '=': " + piece);
      const std::string id = piece.substr(0, eq);
      const std::string name = piece.substr(eq + 1);
      if (id != std::to_string(next_id_)) {
        Fail("id " + id + " where " + std::to_string(next_id_) + " is next");
      }
      ++next_id_;
      if (!IsToken(name)) Fail("a name that is no token: " + name);
      if (name.size() > 256) Fail("an id for a name over 256 bytes");
      const std::string lower = LowerName(name);
      if (tambex_server::IsProtocolHeader(name) || IsFraming(lower) ||
          (!policy_.id_host && lower == "host") ||
          (offer_answer_ && lower == "cache-control") ||
          (!policy_.never_id.empty() && lower == "authorization")) {
        Fail("an id for " + name);
      }
      // The name occurs once in the application's request, sent in full.
      const Header* full = nullptr;
      int count = 0;
      for (const Header& h : decoded) {
        if (LowerName(h.name) == lower) {
          ++count;
          full = &h;
        }
      }
      if (count != 1 || full->name != name) {
        Fail("an id for " + name + ", which the request did not send once");
      }
      if (full->value.empty()) Fail("an id for an empty value");
      for (const Header& pair : pairs_) {
        if (LowerName(pair.name) == lower && pair.value == full->value) {
          Fail("a second id for " + name + ": " + full->value);
        }
      }
      pairs_.push_back(*full);
      bytes_ += name.size() + full->value.size() + 32;
      any = true;
    }
    if (!any && !offer_answer_) Fail("a dictionary with nothing new");
    owes_ = false;
  }

  const Policy& policy_;
  bool fresh_ = true;
  bool active_ = false;
  bool stop_pending_ = false;
  bool owes_ = false;
  bool offer_answer_ = false;
  // By id from first_id_: the names and values as announced.
  std::vector<Header> pairs_;
  std::size_t bytes_ = 0;
  std::size_t first_id_ = 0;
  std::size_t next_id_ = 0;  // never reset: ids are never reused
  std::string reason_;
  std::size_t expanded_ = 0;
};

std::vector<std::string> SplitLines(const uint8_t* data, std::size_t size) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(static_cast<char>(data[i]));
    }
  }
  return lines;
}

Headers ReadRequest(const std::vector<std::string>& lines, std::size_t& i) {
  Headers request;
  std::size_t total = 0;
  while (i < lines.size() && lines[i] != ".") {
    const std::string& line = lines[i++];
    if (line.rfind("#rep ", 0) == 0 && !request.empty()) {
      long n = std::strtol(line.c_str() + 5, nullptr, 10);
      const Header repeated = request.back();
      for (long k = 0; k < n && k < 2000; ++k) request.push_back(repeated);
    } else if (line.rfind("#long ", 0) == 0 && !request.empty()) {
      long n = std::strtol(line.c_str() + 6, nullptr, 10);
      if (n > 0)
        request.back().value.append(static_cast<std::size_t>(n % 70001), 'x');
    } else {
      std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::string value =
          colon == std::string::npos ? "" : Trim(line.substr(colon + 1));
      request.push_back(Header{name, value});
    }
    total += request.back().name.size() + request.back().value.size();
    if (total > (1u << 20)) break;  // keep each run fast
  }
  ++i;
  return request;
}

class Session {
 public:
  explicit Session(int policy_number)
      : policy_(MakePolicy(policy_number)), cpp_(policy_, 1), model_(policy_) {
    // The C interface sets only some of the policy: it runs beside the
    // default one.
    if (policy_number == 0) {
      c_policy_ = tambex_server_policy_new();
      tambex_server_policy_dictionary_id(c_policy_, "D7", 2);
      c_ = tambex_server_conn_new(c_policy_, 1);
    }
  }
  ~Session() {
    tambex_server_conn_free(c_);
    tambex_server_policy_free(c_policy_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Request(const Headers& request, bool respond) {
    Headers expected;
    const RequestKind want = model_.Expect(request, &expected);

    Headers decoded = request;
    const RequestKind kind = cpp_.DecodeRequest(decoded);
    if (kind != want) {
      Fail(std::string("decoded as ") + tambex_server::RequestKindName(kind) +
           ", the contract says " + tambex_server::RequestKindName(want) +
           "\n" + RenderHeaders(request));
    }
    if (cpp_.reject_reason() != model_.reason()) {
      Fail(std::string("rejected as \"") + cpp_.reject_reason() +
           "\", the contract says \"" + model_.reason() + "\"");
    }
    if (cpp_.decoded_ids() != model_.expanded())
      Fail("decoded_ids() disagrees");
    if (kind == RequestKind::kRejected) {
      if (RenderHeaders(decoded) != RenderHeaders(request))
        Fail("a rejected request changed");
    } else if (RenderHeaders(decoded) != RenderHeaders(expected)) {
      Fail("the application would see\n" + RenderHeaders(decoded) +
           "\ninstead of\n" + RenderHeaders(expected));
    }
    if (c_ != nullptr) CheckC(request, kind, decoded);

    if (!respond) {
      model_.Skip();
      CheckState(request);
      return;
    }
    Header answer;
    const bool has_answer = cpp_.EncodeResponse(answer);
    if (c_ != nullptr) {
      tambex_server_header c_answer;
      const bool c_has = tambex_server_encode(c_, &c_answer) == 1;
      if (c_has != has_answer ||
          (c_has &&
           (std::string(c_answer.name, c_answer.name_len) != answer.name ||
            std::string(c_answer.value, c_answer.value_len) != answer.value))) {
        Fail("the C interface answers otherwise");
      }
    }
    Header again;
    if (cpp_.EncodeResponse(again)) Fail("a second answer to one request");
    model_.CheckAnswer(kind, decoded, has_answer, answer);
    CheckState(request);
  }

  void Stop() {
    cpp_.Stop();
    if (c_ != nullptr) tambex_server_stop(c_);
    model_.Stop();
  }

 private:
  static Policy MakePolicy(int number) {
    Policy policy = number == 1 ? Policy::All() : Policy::Default();
    if (number == 2) {
      policy.max_dictionary_bytes = 200;
      policy.max_value_bytes = 16;
      policy.churn_limit = 1;
      policy.never_id = {"authorization"};
      policy.max_header_lines = 40;
      policy.max_head_bytes = 2000;
    }
    policy.dictionary_id = "D7";
    return policy;
  }

  // The C interface must decode `request` as the C++ one did.
  void CheckC(const Headers& request, RequestKind kind,
              const Headers& decoded) {
    std::vector<tambex_server_header> in;
    for (const Header& h : request) {
      in.push_back(
          {h.name.data(), h.name.size(), h.value.data(), h.value.size()});
    }
    const auto c_kind = static_cast<RequestKind>(
        tambex_server_decode(c_, in.data(), in.size()));
    if (c_kind != kind ||
        std::string(tambex_server_reject_reason(c_)) != cpp_.reject_reason() ||
        tambex_server_decoded_ids(c_) != cpp_.decoded_ids()) {
      Fail("the C interface decodes otherwise");
    }
    Headers c_decoded;
    for (std::size_t i = 0; i < tambex_server_decoded_count(c_); ++i) {
      tambex_server_header h;
      long source;
      if (tambex_server_decoded_header(c_, i, &h, &source) != 0)
        Fail("C: header");
      if (source >= 0 &&
          (static_cast<std::size_t>(source) >= in.size() ||
           h.name != in[static_cast<std::size_t>(source)].name ||
           h.value != in[static_cast<std::size_t>(source)].value)) {
        Fail("C: a passed header that is not the caller's");
      }
      c_decoded.push_back(Header{std::string(h.name, h.name_len),
                                 std::string(h.value, h.value_len)});
    }
    if (kind != RequestKind::kRejected &&
        RenderHeaders(c_decoded) != RenderHeaders(decoded)) {
      Fail("the C interface decodes otherwise");
    }
  }

  void CheckState(const Headers& request) {
    if (cpp_.active() != model_.active()) Fail("active() disagrees");
    if (cpp_.dictionary_bytes() != model_.bytes()) Fail("pair bytes disagree");
    if (policy_.max_dictionary_bytes != 0 &&
        cpp_.dictionary_bytes() > policy_.max_dictionary_bytes) {
      Fail("state over its bound");
    }
    std::size_t request_bytes = 0;
    for (const Header& h : request)
      request_bytes += h.name.size() + h.value.size();
    const std::size_t limit = 64 * 1024 + 4 * cpp_.dictionary_bytes() +
                              64 * request.size() + 2 * request_bytes;
    if (cpp_.MemoryUsage() > limit) {
      Fail("memory " + std::to_string(cpp_.MemoryUsage()) + " over " +
           std::to_string(limit));
    }
  }

  const Policy policy_;
  ServerConnection cpp_;
  Model model_;
  tambex_server_policy* c_policy_ = nullptr;
  tambex_server_conn* c_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> lines = SplitLines(data, size);
  std::size_t i = 0;
  int policy = 0;
  if (lines[0].rfind("policy ", 0) == 0) {
    policy = std::atoi(lines[0].c_str() + 7) & 3;
    if (policy == 3) policy = 0;
    i = 1;
  }
  Session session(policy);
  while (i < lines.size()) {
    const std::string& line = lines[i++];
    if (line == "req" || line == "drop") {
      session.Request(ReadRequest(lines, i), line == "req");
    } else if (line == "stop") {
      session.Stop();
    }
  }
  return 0;
}
