#include "tambex_response_parser.h"

#include <cstddef>
#include <cstdint>

#include "tambex_connection_dictionary.h"
#include "tambex_request_info.h"
#include "text_utils.h"

namespace net {

namespace {

// The status code with which a server stop asks for the request again.
constexpr int kRetryStatusCode = 400;
// The stop value that asks for the request again.
const char kRetryStopValue[] = "0";

// A piece that ends the dictionary's list: its first character is one of the
// characters of "ver_".
bool IsVersionMarker(std::string_view piece) {
  if (piece.empty()) return false;
  char c = piece[0];
  return c == 'v' || c == 'e' || c == 'r' || c == '_';
}

// The pieces a dictionary header usually has at most: the entries for a
// request's headers, the dictionary id and a version marker.
constexpr std::size_t kUsualPieces = 24;

// The longest dictionary id a connection adopts.
constexpr std::string::size_type kMaxDictionaryIdSize = 64;

// A dictionary id the connection can adopt: it goes back to the server in
// every later request, so it must be short and unable to end a header line.
bool CanAdopt(std::string_view id) {
  return id.size() <= kMaxDictionaryIdSize &&
         id.find_first_of(std::string_view("\r\n\0", 3)) ==
             std::string_view::npos;
}

// White space as the C locale's isspace() sees it.
bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// An entry's id, read as the C library's atoi() reads a number: leading
// white space, an optional sign, then decimal digits up to the first other
// character. False, and `id` untouched, when there is no digit or the number
// lies outside the signed 32-bit range: an id the server cannot have meant
// is not guessed at.
bool ReadId(std::string_view text, int32_t& id) {
  std::string_view::size_type i = 0;
  const std::string_view::size_type n = text.size();
  while (i < n && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  const std::string_view::size_type first_digit = i;
  int64_t magnitude = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > limit) return false;
  }
  if (i == first_digit) return false;
  id = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

// The pieces of a dictionary value, as views into it: on the stack for the
// usual dictionary, on the heap beyond that, growing with the pieces found,
// never with the commas.
class Pieces {
 public:
  void push_back(std::string_view piece) {
    if (size_ < kUsualPieces) {
      on_stack_[size_++] = piece;
      return;
    }
    if (size_ == kUsualPieces) beyond_.assign(on_stack_, on_stack_ + size_);
    beyond_.push_back(piece);
    ++size_;
  }
  void pop_back() {
    if (size_ > kUsualPieces) beyond_.pop_back();
    if (size_ == kUsualPieces + 1) beyond_.clear();
    --size_;
  }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  const std::string_view* data() const {
    return size_ <= kUsualPieces ? on_stack_ : beyond_.data();
  }
  std::string_view back() const { return data()[size_ - 1]; }

 private:
  std::string_view on_stack_[kUsualPieces];
  std::size_t size_ = 0;
  // Every piece once there are more than kUsualPieces.
  std::vector<std::string_view> beyond_;
};

// Finds the values the answered request sent in full, by name. A
// dictionary that names many headers has them found in a list of the
// pending headers on the stack, by length and bytes, which costs less than a
// descent of the map each once there are a few to find; a short one, or a
// request of many headers, uses the map.
class PendingValues {
 public:
  PendingValues(const TamBexRequestInfo& request_info, std::size_t lookups)
      : request_info_(request_info) {
    const TamBexRequestInfo::PendingHeaders& pending =
        request_info.pending_headers;
    if (lookups < kFewestLookups || pending.size() > kMostListed) return;
    for (const auto& header : pending) {
      sizes_[listed_] = header.first.size();
      headers_[listed_] = &header;
      ++listed_;
    }
    use_list_ = true;
  }

  // The value sent for `name`, or null: as FindPendingHeader() answers.
  const std::string* Find(std::string_view name) const {
    if (!use_list_) return request_info_.FindPendingHeader(name);
    for (std::size_t i = 0; i < listed_; ++i) {
      if (sizes_[i] != name.size()) continue;
      const std::string& listed = headers_[i]->first;
      // Mostly spelled as the request spelled it.
      if (SameBytes(listed, name) || EqualsIgnoringCase(listed, name)) {
        return &headers_[i]->second;
      }
    }
    return nullptr;
  }

 private:
  static constexpr std::size_t kFewestLookups = 2;
  static constexpr std::size_t kMostListed = 32;

  const TamBexRequestInfo& request_info_;
  bool use_list_ = false;
  std::size_t listed_ = 0;
  std::size_t sizes_[kMostListed];
  const TamBexRequestInfo::PendingHeaders::value_type* headers_[kMostListed];
};

}  // namespace

TamBexResponseParser::TamBexResponseParser(
    TamBexConnectionDictionary* connection_dictionary,
    TamBexRequestInfo* request_info)
    : connection_dictionary_(connection_dictionary),
      request_info_(request_info) {}

TAMBex::Result TamBexResponseParser::ParseResponseHeaders(
    HttpResponseHeaders* headers, TAMBex::State state) {
  if (state != TAMBex::INIT && state != TAMBex::INITIALIZED) {
    RemoveTamBexResponseHeaders(headers);
    return TAMBex::NOT_SUPPORTED;
  }
  bool has_dictionary =
      HasHttpResponseHeader(headers, TamBexConnectionImpl::kTamBexDictionary);
  bool has_stop =
      HasHttpResponseHeader(headers, TamBexConnectionImpl::kTamBexStop);
  if (has_dictionary && has_stop) {
    return HandleServerStopAndDictionaryHeaders(headers);
  }
  if (has_stop) return HandleServerStopHeader(headers);
  if (has_dictionary) return ParseDictionaryResponseHeader(headers);
  return state == TAMBex::INIT ? TAMBex::NOT_SUPPORTED : TAMBex::OK;
}

TAMBex::Result TamBexResponseParser::HandleServerStopAndDictionaryHeaders(
    HttpResponseHeaders* headers) {
  TAMBex::Result result = ParseDictionaryResponseHeader(headers);
  if (result == TAMBex::OK) return HandleServerStopHeader(headers);
  RemoveHttpResponseHeader(headers, TamBexConnectionImpl::kTamBexStop);
  return result;
}

TAMBex::Result TamBexResponseParser::HandleServerStopHeader(
    HttpResponseHeaders* headers) {
  std::string value =
      GetHttpResponseHeaderValue(headers, TamBexConnectionImpl::kTamBexStop);
  int status_code = GetHttpResponseCode(headers);
  Trim(value);
  RemoveHttpResponseHeader(headers, TamBexConnectionImpl::kTamBexStop);
  if (status_code == kRetryStatusCode && value == kRetryStopValue) {
    return TAMBex::SERVER_STOP_RETRY;
  }
  return TAMBex::SERVER_STOP;
}

TAMBex::Result TamBexResponseParser::ParseDictionaryResponseHeader(
    HttpResponseHeaders* headers) {
  std::string value = GetHttpResponseHeaderValue(
      headers, TamBexConnectionImpl::kTamBexDictionary);
  TAMBex::Result result = ParseDictionaryHeaderValue(value);
  RemoveHttpResponseHeader(headers, TamBexConnectionImpl::kTamBexDictionary);
  return result;
}

TAMBex::Result TamBexResponseParser::ParseDictionaryHeaderValue(
    const std::string& value) {
  // Split once, as TokenizeAndTrim(value, pieces, ",") splits, into views:
  // strings are made only for what is learnt.
  Pieces pieces;
  ForEachTrimmedPiece(value, ',', [&pieces](std::string_view piece) {
    pieces.push_back(piece);
    return true;
  });
  if (pieces.empty()) return TAMBex::MALFORMED_DICTIONARY;
  while (pieces.size() > 1 && IsVersionMarker(pieces.back())) {
    pieces.pop_back();
  }
  const std::string_view id = pieces.back();
  if (connection_dictionary_->dictionary_id.empty() && !CanAdopt(id)) {
    return TAMBex::MALFORMED_DICTIONARY;
  }
  if (!SetDictionaryID(id)) return TAMBex::DICTIONARY_ID_MISMATCH;
  return ParseDictionaryHeaderEntries(pieces.data(), pieces.size());
}

bool TamBexResponseParser::SetDictionaryID(std::string_view id) {
  std::string& held = connection_dictionary_->dictionary_id;
  if (!held.empty()) return id == held;
  held.assign(id.data(), id.size());
  return true;
}

TAMBex::Result TamBexResponseParser::ParseDictionaryHeaderEntries(
    const std::vector<std::string>& pieces) {
  std::vector<std::string_view> views(pieces.begin(), pieces.end());
  return ParseDictionaryHeaderEntries(views.data(), views.size());
}

TAMBex::Result TamBexResponseParser::ParseDictionaryHeaderEntries(
    const std::string_view* pieces, std::size_t count) {
  const PendingValues pending(*request_info_, count == 0 ? 0 : count - 1);
  for (std::size_t i = 0; i + 1 < count; ++i) {
    // As TokenizeAndTrim(pieces[i], parts, "=") splits; a third part is
    // enough to know the entry malformed.
    std::string_view parts[2];
    std::size_t found = 0;
    ForEachTrimmedPiece(pieces[i], '=', [&](std::string_view part) {
      if (found == 2) {
        found = 3;
        return false;
      }
      parts[found++] = part;
      return true;
    });
    if (found != 2) return TAMBex::MALFORMED_DICTIONARY;
    if (request_info_->HasCompressedHeaderInRequest(parts[1])) {
      return TAMBex::COMPRESSED_HEADER_CONFLICT;
    }
    int32_t id = 0;
    if (ReadId(parts[0], id)) {
      connection_dictionary_->AddTamBexEntryWithValue(parts[1], id,
                                                      pending.Find(parts[1]));
    }
  }
  return TAMBex::OK;
}

void TamBexResponseParser::RemoveTamBexResponseHeaders(
    HttpResponseHeaders* headers) {
  bool has_dictionary =
      HasHttpResponseHeader(headers, TamBexConnectionImpl::kTamBexDictionary);
  bool has_stop =
      HasHttpResponseHeader(headers, TamBexConnectionImpl::kTamBexStop);
  if (has_stop) {
    RemoveHttpResponseHeader(headers, TamBexConnectionImpl::kTamBexStop);
  }
  if (has_dictionary) {
    RemoveHttpResponseHeader(headers, TamBexConnectionImpl::kTamBexDictionary);
  }
}

}  // namespace net
