#include "fuzz_checks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "dictionary_invariants.h"
#include "tambex_connection_dictionary.h"
#include "tambex_request_info.h"

namespace tambex_fuzz {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool CanEndHeaderLine(const std::string& value) {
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
  if (value.size() < dictionary_id.size() ||
      value.compare(value.size() - dictionary_id.size(), dictionary_id.size(),
                    dictionary_id) != 0) {
    Fail("entries value \"" + value + "\" does not end with the dictionary id");
  }
  std::string items = value.substr(0, value.size() - dictionary_id.size());
  std::vector<int32_t> ids;
  std::string::size_type pos = 0;
  while (pos < items.size()) {
    std::string::size_type comma = items.find(", ", pos);
    if (comma == std::string::npos) Fail("entries item without \", \"");
    std::string digits = items.substr(pos, comma - pos);
    if (digits.empty() ||
        digits.find_first_not_of("0123456789") != std::string::npos ||
        (digits.size() > 1 && digits[0] == '0')) {
      Fail("entries item \"" + digits + "\" is not a plain id");
    }
    ids.push_back(static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10)));
    pos = comma + 2;
  }
  return ids;
}

}  // namespace

std::vector<std::string> NormalizedLines(const net::HttpRequestHeaders& headers) {
  std::vector<std::string> lines;
  for (const auto& h : headers.headers()) {
    lines.push_back(Lower(h.name) + ": " + h.value);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

void Fail(const std::string& what) {
  // Bytes a terminal would hide or that would end the message are escaped.
  std::string shown;
  for (char c : what) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\n' || (byte >= 0x20 && byte < 0x7f)) {
      shown += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      shown += escaped;
    }
  }
  std::fprintf(stderr, "invariant broken: %s\n", shown.c_str());
  std::abort();
}

void CheckEngines(const net::TamBexSharedDictionary& shared,
                  const std::vector<const net::TamBexConnectionImpl*>& engines) {
  std::vector<const net::TamBexConnectionDictionary*> dictionaries;
  for (const auto* engine : engines) {
    auto* dictionary =
        const_cast<net::TamBexConnectionImpl*>(engine)->GetConnectionDictionary();
    dictionaries.push_back(dictionary);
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

RequestOracle::RequestOracle(const net::TamBexConnectionImpl* engine) {
  if (engine == nullptr) return;
  has_engine_ = true;
  state_ = engine->state();
  send_stop_ = engine->ShouldClientSendStop();
  auto* dictionary =
      const_cast<net::TamBexConnectionImpl*>(engine)->GetConnectionDictionary();
  dictionary_id_ = dictionary->dictionary_id;
  for (const auto& name_and_ids : dictionary->entries()) {
    auto& ids = ids_[Lower(name_and_ids.first)];
    for (const auto& id_and_value : name_and_ids.second) {
      ids[id_and_value.first] = id_and_value.second->first;
    }
  }
}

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
        for (int32_t id : listed) {
          bool found = false;
          for (std::size_t i = 0; i < original.size() && !found; ++i) {
            const auto& h = original.headers()[i];
            auto name = ids_.find(Lower(h.name));
            // A header still on the wire went in full.
            if (used[i] || name == ids_.end() || understood.HasHeader(h.name)) {
              continue;
            }
            auto value = name->second.find(id);
            if (value == name->second.end() || value->second != h.value) {
              continue;
            }
            understood.SetHeader(h.name, h.value);
            used[i] = found = true;
          }
          if (!found) Fail("listed id " + std::to_string(id) + " never learnt");
        }
        break;
      }
      case TAMBex::STOPPED:
        if (send_stop_) {
          expected.SetHeader(net::TamBexConnectionImpl::kTamBexStop,
                             dictionary_id_);
          if (CanEndHeaderLine(dictionary_id_)) Fail("stop value can end a line");
        }
        break;
      case TAMBex::UNSUPPORTED:
        break;
    }
  }
  if (NormalizedLines(understood) != NormalizedLines(expected)) {
    Fail("the server would read another request than the application's\n"
         "expected:\n" + Show(NormalizedLines(expected)) +
         "understood:\n" + Show(NormalizedLines(understood)));
  }
}

std::vector<std::string> SplitLines(const uint8_t* data, std::size_t size) {
  std::vector<std::string> lines;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string::size_type pos = 0;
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
  std::string::size_type colon = line.find(':');
  if (colon == std::string::npos) return false;
  name = line.substr(0, colon);
  std::string::size_type start = colon + 1;
  if (start < line.size() && line[start] == ' ') ++start;
  value = line.substr(start);
  return true;
}

}  // namespace tambex_fuzz
