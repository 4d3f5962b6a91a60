#include "tambex_request_compressor.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <string_view>
#include <vector>

#include "tambex_connection_dictionary.h"
#include "tambex_request_info.h"
#include "text_utils.h"

namespace net {

namespace {

// True when `name` equals `text` without regard to ASCII letter case.
bool SameName(const std::string& name, const char* text, std::size_t size) {
  return EqualsIgnoringCase(name, std::string_view(text, size));
}
bool SameName(const std::string& name, const std::string& other) {
  return SameName(name, other.data(), other.size());
}
template <std::size_t N>
bool SameName(const std::string& name, const char (&text)[N]) {
  return SameName(name, text, N - 1);
}

// Headers passed by in every state: never recorded, never looked up.
//
// The protocol's own request headers: the library sets them itself where it
// needs them; an application's copy learnt or sent as an id could stand for
// a protocol header and remove the library's own.
//
// The headers that frame the message or manage the connection: a server's
// HTTP layer (and every proxy on the way) reads them before any protocol
// code can run, so one sent as an id is missing where it decides. A POST
// whose Content-Length went as an id has its body read as the next request:
// the stream loses step, and through a proxy that is request smuggling.
//
// Told apart by their length first: most names have none of these lengths.
bool IsNeverCompressed(const std::string& name) {
  switch (name.size()) {
    case 2:
    case 6:
    case 7:
    case 10:
    case 14:
    case 17:
      return IsFramingHeader(name);
    case 8:
      return SameName(name, TamBexConnectionImpl::kTamBex);
    case 13:
      return SameName(name, TamBexConnectionImpl::kTamBexStop);
    case 16:
      return SameName(name, "Proxy-Connection") ||
             SameName(name, TamBexConnectionImpl::kTamBexEntries);
    default:
      return false;
  }
}

// What is recorded for a value the connection could never learn.
const std::string kNothing;

// What is recorded for a header sent in full: its value, or nothing for a
// value the connection could never learn, so that a long header is not held
// until the next request for nothing.
const std::string& Recordable(const std::string& name,
                              const std::string& value) {
  return TamBexConnectionDictionary::CanHold(name, value) ? value : kNothing;
}

// Walks the request's headers in the host's order, handing each name and
// value to `visit`.
template <typename Visit>
void ForEachHeader(HttpRequestHeaders& headers, Visit visit) {
  void* cursor = nullptr;
  GetFirstHttpRequestHeader(headers, cursor);
  while (cursor != nullptr) {
    const std::string& name = GetHttpRequestHeaderName(cursor);
    const std::string& value = GetHttpRequestHeaderValue(cursor);
    visit(name, value);
    GetNextHttpRequestHeader(cursor);
  }
}

// The pairs found for the headers of one request, in walk order, with the
// names the request spelled them with: on the stack for the usual request,
// on the heap beyond that. A name is the pair's own name when the request
// spelled it so, else a copy kept here.
class FoundPairs {
 public:
  using Pair = TamBexConnectionDictionary::IdEntry;

  void Add(const Pair* pair, const std::string& name) {
    const std::string* spelled = &pair->second.table->first;
    if (!SameBytes(*spelled, name)) {
      respelled_.emplace_front(name);
      spelled = &respelled_.front();
    }
    const Found found{pair, spelled};
    if (size_ < kOnStack) {
      on_stack_[size_] = found;
    } else {
      beyond_.push_back(found);
    }
    ++size_;
  }
  template <typename Visit>
  void ForEach(Visit visit) const {
    const std::size_t n = size_ < kOnStack ? size_ : kOnStack;
    for (std::size_t i = 0; i < n; ++i) visit(on_stack_[i].pair);
    for (const Found& found : beyond_) visit(found.pair);
  }
  std::size_t size() const { return size_; }

  // Records the names in `request_info` as sent as ids. When the
  // dictionary's names (`entries`, in ascending order) are few against the
  // names found, walking them gives the order, and the first spelling of
  // each name, without a sort.
  void RecordNames(TamBexRequestInfo* request_info,
                   const TamBexConnectionDictionary::Entries& entries,
                   TamBexRequestInfo::Spare& spare) const {
    if (size_ <= kOnStack && entries.size() <= 4 * size_ + 8) {
      const std::string* ordered[kOnStack];
      std::size_t kept = 0;
      for (const auto& entry : entries) {
        if (kept == size_) break;
        // The pairs of one name share its table.
        const auto table = entry.second.begin()->second.table;
        for (std::size_t i = 0; i < size_; ++i) {
          if (on_stack_[i].pair->second.table == table) {
            ordered[kept++] = on_stack_[i].name;
            break;
          }
        }
      }
      request_info->AddOrderedCompressedHeaders(ordered, kept, spare);
      return;
    }
    std::vector<const std::string*> names;
    names.reserve(size_);
    for (std::size_t i = 0; i < size_ && i < kOnStack; ++i) {
      names.push_back(on_stack_[i].name);
    }
    for (const Found& found : beyond_) names.push_back(found.name);
    request_info->AddCompressedHeaders(names.data(), names.size(), spare);
  }

 private:
  struct Found {
    const Pair* pair;
    const std::string* name;
  };
  static constexpr std::size_t kOnStack = 32;
  Found on_stack_[kOnStack];
  std::size_t size_ = 0;
  std::vector<Found> beyond_;
  // Names the request spelled otherwise than the dictionary; a list never
  // moves what it holds.
  std::forward_list<std::string> respelled_;
};

// The bytes of an id item as servers number them: up to four digits, a
// comma and a blank.
constexpr std::size_t kUsualIdItemBytes = 6;

// The most bytes of one id item: a sign, ten digits, a comma and a blank.
constexpr std::size_t kMaxIdItemBytes = 13;

// The id items of one request, as printf's "%d, " renders each, gathered on
// the stack and appended to the list a stackful at a time.
class IdItems {
 public:
  explicit IdItems(std::string& id_list) : id_list_(id_list) {}
  IdItems(const IdItems&) = delete;
  IdItems& operator=(const IdItems&) = delete;
  ~IdItems() { Flush(); }

  void Add(int32_t id) {
    if (used_ + kMaxIdItemBytes > sizeof(items_)) Flush();
    char* item = items_ + used_;
    char* end = std::to_chars(item, item + kMaxIdItemBytes - 2, id).ptr;
    *end++ = ',';
    *end++ = ' ';
    used_ = static_cast<std::size_t>(end - items_);
  }

 private:
  void Flush() {
    if (used_ == 0) return;
    id_list_.append(items_, used_);
    used_ = 0;
  }

  std::string& id_list_;
  char items_[32 * kMaxIdItemBytes];
  std::size_t used_ = 0;
};

}  // namespace

// Told apart by their length first.
bool IsFramingHeader(const std::string& name) {
  switch (name.size()) {
    case 2:
      return SameName(name, "TE");
    case 6:
      return SameName(name, "Expect");
    case 7:
      return SameName(name, "Upgrade") || SameName(name, "Trailer");
    case 10:
      return SameName(name, "Connection") || SameName(name, "Keep-Alive");
    case 14:
      return SameName(name, "Content-Length");
    case 16:
      return SameName(name, "Proxy-Connection");
    case 17:
      return SameName(name, "Transfer-Encoding");
    default:
      return false;
  }
}

TamBexRequestCompressor::TamBexRequestCompressor(
    TamBexConnectionDictionary* connection_dictionary,
    TamBexRequestInfo* request_info)
    : connection_dictionary_(connection_dictionary),
      request_info_(request_info) {}

void TamBexRequestCompressor::CompressRequestHeaders(
    HttpRequestHeaders& headers, TAMBex::State state, bool send_stop) {
  switch (state) {
    case TAMBex::INIT:
      CompressInitialRequestHeaders(headers);
      break;
    case TAMBex::INITIALIZED:
      CompressNextRequestHeaders(headers);
      break;
    case TAMBex::STOPPED:
      AttachTamBexStopHeader(headers, send_stop);
      break;
    case TAMBex::UNSUPPORTED:
    default:
      break;
  }
}

void TamBexRequestCompressor::CompressInitialRequestHeaders(
    HttpRequestHeaders& headers) {
  // The last request's nodes, for this one to reuse; the rest is freed
  // with it.
  TamBexRequestInfo::Spare spare;
  request_info_->PrepareForRequest(headers, spare);
  TamBexRequestInfo::CompressedHeaders repeated;
  ForEachHeader(
      headers, [&](const std::string& name, const std::string& value) {
        // Cache-Control goes out as "no-cache", not as the value recorded here.
        if (IsNeverCompressed(name) ||
            SameName(name, TamBexConnectionImpl::kTamBexCacheControl)) {
          return;
        }
        if (!request_info_->AddPendingHeader(name, Recordable(name, value),
                                             spare)) {
          repeated.insert(name);
        }
      });
  for (const std::string& name : repeated) request_info_->ForgetHeader(name);
  spare.Release();
  SetHttpRequestHeader(headers, TamBexConnectionImpl::kTamBex,
                       TamBexConnectionImpl::kTamBexSupported);
  SetHttpRequestHeader(headers, TamBexConnectionImpl::kTamBexCacheControl,
                       TamBexConnectionImpl::kTamBexCacheControlValue);
}

void TamBexRequestCompressor::CompressNextRequestHeaders(
    HttpRequestHeaders& headers) {
  TamBexRequestInfo::Spare spare;
  request_info_->PrepareForRequest(headers, spare);
  std::string id_list;
  AttachHeaderCompIDs(id_list, headers, spare);
  spare.Release();
  id_list.append(connection_dictionary_->dictionary_id);
  SetHttpRequestHeader(headers, TamBexConnectionImpl::kTamBexEntries, id_list);
  request_info_->RemoveCompressedHeadersFromRequest(headers);
}

void TamBexRequestCompressor::AttachHeaderCompIDs(std::string& id_list,
                                                  HttpRequestHeaders& headers) {
  TamBexRequestInfo::Spare none;
  AttachHeaderCompIDs(id_list, headers, none);
}

void TamBexRequestCompressor::AttachHeaderCompIDs(
    std::string& id_list, HttpRequestHeaders& headers,
    TamBexRequestInfo::Spare& spare) {
  // Names that cannot go as ids: pending twice, or pending and compressed.
  TamBexRequestInfo::CompressedHeaders repeated;
  FoundPairs found;
  // Requests of a connection mostly send their headers as the last one did.
  const TamBexConnectionDictionary::IdEntry* expected =
      connection_dictionary_->walk_start();
  ForEachHeader(headers,
                [&](const std::string& name, const std::string& value) {
                  if (IsNeverCompressed(name)) return;
                  const TamBexConnectionDictionary::IdEntry* pair =
                      connection_dictionary_->FindPair(name, value, expected);
                  if (pair != nullptr && pair->first >= 0) {
                    found.Add(pair, name);
                  } else if (!request_info_->AddPendingHeader(
                                 name, Recordable(name, value), spare)) {
                    repeated.insert(name);
                  }
                });
  found.RecordNames(request_info_, connection_dictionary_->entries(), spare);
  if (!request_info_->compressed_headers.empty()) {
    request_info_->CollectNamesPendingAndCompressed(repeated);
  }
  for (const std::string& name : repeated) request_info_->ForgetHeader(name);
  const TamBexConnectionDictionary::IdEntry* first_used = nullptr;
  if (found.size() != 0) {
    // Room for the usual ids and the dictionary id: one allocation.
    id_list.reserve(id_list.size() + found.size() * kUsualIdItemBytes +
                    connection_dictionary_->dictionary_id.size());
    IdItems items(id_list);
    found.ForEach([&](const TamBexConnectionDictionary::IdEntry* pair) {
      if (!repeated.empty() && repeated.count(pair->second.table->first) != 0) {
        return;
      }
      connection_dictionary_->MarkUsed(pair);
      if (first_used == nullptr) first_used = pair;
      items.Add(pair->first);
    });
  }
  connection_dictionary_->set_walk_start(first_used);
}

void TamBexRequestCompressor::AttachTamBexStopHeader(
    HttpRequestHeaders& headers, bool send_stop) {
  if (!send_stop) return;
  SetHttpRequestHeader(headers, TamBexConnectionImpl::kTamBexStop,
                       connection_dictionary_->dictionary_id);
}

}  // namespace net
