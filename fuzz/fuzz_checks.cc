/*
 * Turns each broken rule of the compression library into an abort, by comparing its requests,
 * responses and engines with a model kept here. A RequestOracle copies what an engine has learnt
 * before a request is compressed, and its Check() expands the ids on the wire with that copy and
 * compares the result with the application's request. A RepeatCheck works across requests: Sent()
 * stores a request, Served() arms the check once the answer has given the needed ids, and the next
 * Sent() tests the repeat. The other checks look at one moment only. Breaches end in Fail(), which
 * does not return.
 */
#include "fuzz_checks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cooperating_server.h"
#include "dictionary_invariants.h"
#include "header_text.h"
#include "tambex_connection_dictionary.h"
#include "tambex_request_info.h"

namespace tambex_fuzz {

namespace {

using tambex_harness::IsToken;
using tambex_harness::LowerName;
using tambex_harness::SameName;

bool CanEndHeaderLine(const std::string& value) {
  // The length of 3 keeps the NUL in the set; without it the string would end after "\r\n".
  return value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string Show(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "  " + line + "\n";
  return out;
}

// The ids "%d, " of an entries value ahead of `dictionary_id`.
std::vector<int32_t> ParseEntries(const std::string& value,
                                  const std::string& dictionary_id) {
  // The size test comes first so that the subtraction cannot wrap. With the id "abc", the value
  // "3, 7, abc" leaves "3, 7, " and yields 3 and 7.
  if (value.size() < dictionary_id.size() ||
      value.compare(value.size() - dictionary_id.size(), dictionary_id.size(),
                    dictionary_id) != 0) {
    Fail("entries value \"" + value + "\" does not end with the dictionary id");
  }
  std::string items = value.substr(0, value.size() - dictionary_id.size());
  std::vector<int32_t> ids;
  std::string::size_type pos = 0;
  // The last item has its separator too, so `pos` ends exactly at the size of `items`. No items at
  // all is valid and gives an empty list.
  while (pos < items.size()) {
    std::string::size_type comma = items.find(", ", pos);
    if (comma == std::string::npos) Fail("entries item without \", \"");
    std::string digits = items.substr(pos, comma - pos);
    // Each id has one accepted spelling: "0" passes, while "007", "+7" and an empty item fail.
    if (digits.empty() ||
        digits.find_first_not_of("0123456789") != std::string::npos ||
        (digits.size() > 1 && digits[0] == '0')) {
      Fail("entries item \"" + digits + "\" is not a plain id");
    }
    ids.push_back(
        static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10)));
    pos = comma + 2;
  }
  return ids;
}

}  // namespace

std::vector<std::string> NormalizedLines(
    const net::HttpRequestHeaders& headers) {
  std::vector<std::string> lines =
      tambex_harness::ComparableLines(tambex_test::ToServerHeaders(headers));
  // Sorting makes the order of headers irrelevant but keeps duplicates, so a header sent twice
  // still differs from one sent once.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Callers go on to use what they just tested, such as a pointer found null, so this must not
// return.
void Fail(const std::string& what) {
  // Bytes a terminal would hide or that would end the message are escaped.
  std::string shown;
  for (char c : what) {
    // Plain char may be signed; unconverted, a byte from 0x80 up would be negative and print as
    // more than two hex digits.
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\n' || (byte >= 0x20 && byte < 0x7f)) {
      shown += c;
    } else {
      // Room for the backslash, the x, two hex digits and the closing NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      shown += escaped;
    }
  }
  std::fprintf(stderr, "invariant broken: %s\n", shown.c_str());
  std::abort();
}

void CheckEngines(
    const net::TamBexSharedDictionary& shared,
    const std::vector<const net::TamBexConnectionImpl*>& engines) {
  std::vector<const net::TamBexConnectionDictionary*> dictionaries;
  for (const auto* engine : engines) {
    auto* dictionary = const_cast<net::TamBexConnectionImpl*>(engine)
                           ->GetConnectionDictionary();
    // Added before the state is looked at, because the count check after the loop needs the
    // dictionaries of UNSUPPORTED engines as well.
    dictionaries.push_back(dictionary);
    for (const auto& name_and_ids : dictionary->entries()) {
      if (IsPassedBy(name_and_ids.first)) {
        Fail(name_and_ids.first + " was learnt");
      }
    }
    // Any other state, STOPPED included, must still have its protocol objects, and may hold
    // entries and request records.
    if (engine->state() != TAMBex::UNSUPPORTED) {
      if (!engine->HasProtocolObjects()) Fail("engine lost its parser early");
      continue;
    }
    if (engine->HasProtocolObjects()) Fail("UNSUPPORTED engine kept a parser");
    if (!dictionary->entries().empty()) Fail("UNSUPPORTED engine kept entries");
    if (!dictionary->dictionary_id.empty()) {
      Fail("UNSUPPORTED engine kept its dictionary id");
    }
    const net::TamBexRequestInfo* info = engine->request_info();
    if (!info->pending_headers.empty() || !info->compressed_headers.empty() ||
        info->retry_last_request) {
      Fail("UNSUPPORTED engine kept request records");
    }
  }
  std::string broken = tambex_test::CheckReferenceCounts(shared, dictionaries);
  if (!broken.empty()) Fail(broken);
}

void CheckResponseHandled(const net::HttpResponseHeaders& response) {
  if (response.HasHeader(net::TamBexConnectionImpl::kTamBexDictionary) ||
      response.HasHeader(net::TamBexConnectionImpl::kTamBexStop)) {
    Fail("protocol header left in a handled response");
  }
}

void CheckPassedThrough(const net::HttpResponseHeaders& before,
                        const net::HttpResponseHeaders& after) {
  if (before.status_code() != after.status_code() ||
      before.ToString() != after.ToString()) {
    Fail("an engine without a parser changed a response");
  }
}

bool IsPassedBy(const std::string& name) {
  // Entries must be in lower case, since the name is lowered before the comparison and a capital
  // here would never match.
  static const char* const kNames[] = {"x-tambex",          "x-tambex-entries",
                                       "x-tambex-stop",     "content-length",
                                       "transfer-encoding", "connection",
                                       "keep-alive",        "proxy-connection",
                                       "upgrade",           "te",
                                       "trailer",           "expect"};
  std::string lower = LowerName(name);
  for (const char* passed_by : kNames) {
    if (lower == passed_by) return true;
  }
  return false;
}

void CheckRequestRecords(const net::TamBexConnectionImpl& engine, bool offer) {
  const net::TamBexRequestInfo* info = engine.request_info();
  for (const auto& pending : info->pending_headers) {
    if (IsPassedBy(pending.first)) Fail(pending.first + " recorded as pending");
    // An offer carries "no-cache" in place of the application's value, so a pending record of that
    // value could tie an id to something the server was not sent.
    if (offer && SameName(pending.first, "Cache-Control")) {
      Fail("the offer's Cache-Control recorded as pending");
    }
  }
  for (const auto& name : info->compressed_headers) {
    if (IsPassedBy(name)) Fail(name + " sent as an id");
  }
}

std::vector<std::size_t> RepeatCheck::Compressible(
    const net::HttpRequestHeaders& request) {
  // Names are counted before any is chosen, because a later repeat also rules out the earlier
  // header. For Accept, accept and Host, with a value each, only index 2 is returned.
  std::map<std::string, int> occurrences;
  for (const auto& h : request.headers()) ++occurrences[LowerName(h.name)];
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < request.size(); ++i) {
    const auto& h = request.headers()[i];
    if (occurrences[LowerName(h.name)] == 1 && IsToken(h.name) &&
        !IsPassedBy(h.name) && !h.value.empty()) {
      found.push_back(i);
    }
  }
  return found;
}

void RepeatCheck::Sent(const net::HttpRequestHeaders& original,
                       const net::HttpRequestHeaders& wire,
                       TAMBex::State before, TAMBex::State after) {
  if (armed_ && before == TAMBex::INITIALIZED &&
      original.ToString() == last_original_.ToString()) {
    std::size_t cost = 0;
    std::vector<std::size_t> compressible = Compressible(original);
    for (std::size_t i : compressible) {
      const auto& h = original.headers()[i];
      cost += net::TamBexConnectionDictionary::PairCost(h.name.size(),
                                                        h.value.size());
    }
    // Above the bound the pairs cannot all be held at once, so a header sent in full proves
    // nothing and the whole test is skipped.
    if (cost <= net::TamBexConnectionDictionary::kMaxHeldBytes) {
      for (std::size_t i : compressible) {
        const auto& h = original.headers()[i];
        if (wire.HasHeader(h.name)) {
          Fail("repeated request sent " + h.name +
               " in full although the server gave it an id");
        }
      }
    }
  }
  // Stored only after the comparison above, which would otherwise match the request with itself.
  // Served() reads these copies, as it is given only ids.
  last_original_ = original;
  last_wire_ = wire;
  // If the state changed during the call, both flags stay false and the next Served() cannot arm
  // the check.
  last_offer_ = before == TAMBex::INIT && after == TAMBex::INIT;
  last_compressed_ =
      before == TAMBex::INITIALIZED && after == TAMBex::INITIALIZED;
  armed_ = false;
}

void RepeatCheck::Served(const ServerIds& ids, int first_new_id,
                         TAMBex::State after) {
  // Disarmed first, so that each early return below leaves the check off.
  armed_ = false;
  if (!(last_offer_ || last_compressed_) || after != TAMBex::INITIALIZED) {
    return;
  }
  for (std::size_t i : Compressible(last_original_)) {
    const auto& h = last_original_.headers()[i];
    // The offer's Cache-Control went as "no-cache", which is not learnt.
    if (last_offer_ && SameName(h.name, "Cache-Control")) return;
    if (!last_wire_.HasHeader(h.name)) continue;  // went as an id
    bool given = false;
    // Only ids from this answer count. With `first_new_id` 5 and ids 3, 5 and 6, the search looks
    // at 5 and 6.
    for (auto it = ids.lower_bound(first_new_id); it != ids.end() && !given;
         ++it) {
      given =
          SameName(it->second.first, h.name) && it->second.second == h.value;
    }
    if (!given) return;
  }
  armed_ = true;
  // Each request can arm the check once; another Served() without a Sent() in between returns
  // early and disarms it.
  last_offer_ = last_compressed_ = false;
}

RequestOracle::RequestOracle(const net::TamBexConnectionImpl* engine) {
  // Without an engine `has_engine_` stays false, and Check() then expects the request to be
  // unchanged.
  if (engine == nullptr) return;
  has_engine_ = true;
  state_ = engine->state();
  send_stop_ = engine->ShouldClientSendStop();
  auto* dictionary =
      const_cast<net::TamBexConnectionImpl*>(engine)->GetConnectionDictionary();
  dictionary_id_ = dictionary->dictionary_id;
  for (const auto& name_and_ids : dictionary->entries()) {
    auto& ids = ids_[LowerName(name_and_ids.first)];
    for (const auto& id_and_pair : name_and_ids.second) {
      // The value is copied as text, so the oracle still knows it if compressing the request
      // changes the dictionary. Must therefore be built before the request is compressed.
      ids[id_and_pair.first] = id_and_pair.second.value->first;
    }
  }
}

// `expected` is the original plus what the engine's earlier state makes the library write;
// `understood` is the wire request with its ids expanded. If Accept was learnt as id 4 and the
// entries list "4, ", Accept is put back into `understood` and both sides agree.
void RequestOracle::Check(const net::HttpRequestHeaders& original,
                          const net::HttpRequestHeaders& wire) const {
  net::HttpRequestHeaders expected = original;
  net::HttpRequestHeaders understood = wire;
  if (has_engine_) {
    switch (state_) {
      case TAMBex::INIT:
        expected.SetHeader(net::TamBexConnectionImpl::kTamBex, "supported");
        expected.SetHeader(net::TamBexConnectionImpl::kTamBexCacheControl,
                           "no-cache");
        break;
      case TAMBex::INITIALIZED: {
        const std::string* entries =
            wire.FindValue(net::TamBexConnectionImpl::kTamBexEntries);
        if (entries == nullptr) Fail("compressed request without entries");
        if (CanEndHeaderLine(*entries)) Fail("entries value can end a line");
        std::vector<int32_t> listed = ParseEntries(*entries, dictionary_id_);
        understood.RemoveHeader(net::TamBexConnectionImpl::kTamBexEntries);
        expected.RemoveHeader(net::TamBexConnectionImpl::kTamBexEntries);
        // Each id stands for a header of the request, each header for at
        // most one id, that the connection learnt under that id.
        std::vector<bool> used(original.size(), false);
        // Marking headers as used makes a list such as "4, 4, " fail when a single header matches:
        // the second 4 finds nothing left to stand for.
        for (int32_t id : listed) {
          bool found = false;
          for (std::size_t i = 0; i < original.size() && !found; ++i) {
            const auto& h = original.headers()[i];
            auto name = ids_.find(LowerName(h.name));
            // A header still on the wire went in full, and so did every
            // other header of its name.
            if (used[i] || name == ids_.end() || wire.HasHeader(h.name)) {
              continue;
            }
            auto value = name->second.find(id);
            // The value must match too, as an id learnt for an older value of the same header
            // would make the server read the wrong one.
            if (value == name->second.end() || value->second != h.value) {
              continue;
            }
            understood.AppendHeader(h.name, h.value);
            used[i] = found = true;
          }
          if (!found) Fail("listed id " + std::to_string(id) + " never learnt");
        }
        // The expansion above would put back a passed-by header that was sent as an id, and the
        // final comparison would then miss it, so its presence on the wire is tested separately.
        for (const auto& h : original.headers()) {
          if (IsPassedBy(h.name) &&
              !SameName(h.name, net::TamBexConnectionImpl::kTamBexEntries) &&
              !wire.HasHeader(h.name)) {
            Fail(h.name + " left the request");
          }
        }
        break;
      }
      case TAMBex::STOPPED:
        // With no stop to send, a STOPPED engine must leave the request as it was.
        if (send_stop_) {
          expected.SetHeader(net::TamBexConnectionImpl::kTamBexStop,
                             dictionary_id_);
          if (CanEndHeaderLine(dictionary_id_))
            Fail("stop value can end a line");
        }
        break;
      case TAMBex::UNSUPPORTED:
        break;
    }
  }
  // Expanded headers were appended at the end, so only the sorted forms can be compared.
  if (NormalizedLines(understood) != NormalizedLines(expected)) {
    Fail(
        "the server would read another request than the application's\n"
        "expected:\n" +
        Show(NormalizedLines(expected)) + "understood:\n" +
        Show(NormalizedLines(understood)));
  }
}

std::vector<std::string> SplitLines(const uint8_t* data, std::size_t size) {
  std::vector<std::string> lines;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string::size_type pos = 0;
  // The "<=" lets an end of text after '\n' count as a last, empty line: "a\n" gives "a" and "",
  // and empty input gives one empty line.
  while (pos <= text.size()) {
    std::string::size_type end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

bool ParseHeaderLine(const std::string& line, std::string& name,
                     std::string& value) {
  // The first colon divides the line, so "A: b:c" gives "A" and "b:c". An empty name or value is
  // accepted, and without a colon both outputs stay untouched.
  std::string::size_type colon = line.find(':');
  if (colon == std::string::npos) return false;
  name = line.substr(0, colon);
  std::string::size_type start = colon + 1;
  // At most one space is dropped; further ones stay in the value, so input can produce values with
  // leading spaces.
  if (start < line.size() && line[start] == ' ') ++start;
  value = line.substr(start);
  return true;
}

}  // namespace tambex_fuzz
