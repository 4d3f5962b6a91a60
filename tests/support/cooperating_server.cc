/*
 * Plays the server's end of one connection for tests, keeping the table of ids given so far and
 * whether the protocol is running. Each exchange is one Receive() followed by one Respond(): the
 * first leaves notes on which headers came in full and whether the request took part in the
 * protocol, and the second builds its answer from those notes alone. The id table outlives stops,
 * so ids given earlier still expand afterwards.
 */
#include "cooperating_server.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tambex_test {

namespace {

const char kOffer[] = "x-TAMbex";
const char kEntries[] = "x-TAMbex-Entries";
const char kStop[] = "x-TAMbex-Stop";
const char kDictionary[] = "x-TAMbex-Dictionary";

// Splits "12, 40, D7" into its items, the last being the dictionary id.
std::vector<std::string> SplitEntries(const std::string& value) {
  // The result has at least one item, even for an empty value, and Receive() relies on that when
  // it calls back() and pop_back().
  std::vector<std::string> items;
  std::string::size_type pos = 0;
  while (true) {
    std::string::size_type comma = value.find(", ", pos);
    if (comma == std::string::npos) {
      items.push_back(value.substr(pos));
      return items;
    }
    items.push_back(value.substr(pos, comma - pos));
    pos = comma + 2;
  }
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::string::size_type i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// An HTTP field name: one or more token characters. Anything else could not
// be written into a dictionary entry unambiguously.
bool IsToken(const std::string& name) {
  // Neither '=' nor ',' is among these, and Respond() uses both to delimit the entries it writes.
  static const std::string kSymbols = "!#$%&'*+-.^_`|~";
  if (name.empty()) return false;
  for (char c : name) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                 (c >= 'A' && c <= 'Z');
    if (!alnum && kSymbols.find(c) == std::string::npos) return false;
  }
  return true;
}

}  // namespace

CooperatingServer::CooperatingServer(std::string dictionary_id, int first_id)
    : dictionary_id_(std::move(dictionary_id)), next_id_(first_id) {}

// Names match without regard to case, values byte for byte. Returns the lowest matching id, or -1
// if there is none.
int CooperatingServer::FindId(const std::string& name,
                              const std::string& value) const {
  for (const auto& entry : ids_) {
    if (SameName(entry.second.first, name) && entry.second.second == value) {
      return entry.first;
    }
  }
  return -1;
}

net::HttpRequestHeaders CooperatingServer::Receive(
    const net::HttpRequestHeaders& wire) {
  net::HttpRequestHeaders request = wire;
  // These notes cover one request only, while ids_, errors_ and saw_offer_ build up over the
  // connection.
  sent_in_full_.clear();
  has_client_stop_ = false;
  if (const std::string* stop = request.FindValue(kStop)) {
    has_client_stop_ = true;
    client_stop_ = *stop;
    in_protocol_ = false;
    request.RemoveHeader(kStop);
  }
  bool offer = false;
  if (const std::string* supported = request.FindValue(kOffer)) {
    offer = *supported == "supported";
    request.RemoveHeader(kOffer);
  }
  std::vector<std::pair<std::string, std::string>> expanded;
  if (const std::string* entries = request.FindValue(kEntries)) {
    std::vector<std::string> items = SplitEntries(*entries);
    // A foreign dictionary id is recorded as an error too, but the ids before it are still looked
    // up.
    if (items.back() != dictionary_id_) errors_.push_back(items.back());
    items.pop_back();
    for (const std::string& item : items) {
      auto it = ids_.find(std::atoi(item.c_str()));
      if (it == ids_.end()) {
        errors_.push_back(item);
      } else {
        expanded.push_back(it->second);
      }
    }
    request.RemoveHeader(kEntries);
  }
  // Runs after the protocol headers are gone and before the expanded ones are appended, so the
  // notes hold just what the client spelled out.
  for (const auto& header : request.headers()) {
    sent_in_full_.emplace_back(header.name, header.value);
  }
  for (const auto& header : expanded) {
    request.AppendHeader(header.first, header.second);
  }
  saw_offer_ = saw_offer_ || offer;
  last_was_protocol_ = speaks_protocol_ && (offer || in_protocol_);
  return request;
}

net::HttpResponseHeaders CooperatingServer::Respond() {
  net::HttpResponseHeaders response(200, {{"Content-Type", "text/html"}});
  // A scheduled stop stays pending here until a request that takes part in the protocol is
  // answered.
  if (!last_was_protocol_) return response;
  if (stop_next_) {
    stop_next_ = false;
    in_protocol_ = false;
    response.set_status_code(ask_resend_ ? 400 : 200);
    response.AddHeader(kStop, ask_resend_ ? "0" : "1");
    return response;
  }
  std::string dictionary;
  if (learning_) {
    for (const auto& header : sent_in_full_) {
      if (header.second.empty() || !IsToken(header.first) ||
          FindId(header.first, header.second) >= 0) {
        continue;
      }
      int id = next_id_++;
      // Stored at once, so a header that occurs twice in one request is found the second time and
      // gets a single id.
      ids_[id] = header;
      dictionary += std::to_string(id) + "=" + header.first + ", ";
    }
  }
  // The first answer in the protocol carries the header even with nothing to teach, as "D7,
  // ver_1". With two new headers it reads "1=Host, 2=Accept, D7, ver_1".
  if (!in_protocol_ || !dictionary.empty()) {
    response.AddHeader(kDictionary, dictionary + dictionary_id_ + ", ver_1");
  }
  in_protocol_ = true;
  return response;
}

std::vector<std::string> SortedLines(const net::HttpRequestHeaders& headers) {
  std::vector<std::string> lines;
  for (const auto& header : headers.headers()) {
    lines.push_back(header.name + ": " + header.value);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace tambex_test
