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
bool IsVersionMarker(const std::string& piece) {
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
bool CanAdopt(const std::string& id) {
  return id.size() <= kMaxDictionaryIdSize &&
         id.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// White space as the C locale's isspace() sees it.
bool IsCSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// An entry's id, read as the C library's atoi() reads a number: leading
// white space, an optional sign, then decimal digits up to the first other
// character. False, and `id` untouched, when there is no digit or the number
// lies outside the signed 32-bit range: an id the server cannot have meant
// is not guessed at.
bool ReadId(const std::string& text, int32_t& id) {
  std::string::size_type i = 0;
  const std::string::size_type n = text.size();
  while (i < n && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const int64_t limit =
      negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  const std::string::size_type first_digit = i;
  int64_t magnitude = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > limit) return false;
  }
  if (i == first_digit) return false;
  id = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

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
  std::vector<std::string> pieces;
  // Room for a dictionary as large as a request's headers; a larger one
  // grows with the pieces it has, never with its commas.
  pieces.reserve(kUsualPieces);
  TokenizeAndTrim(value, pieces, ",");
  if (pieces.empty()) return TAMBex::MALFORMED_DICTIONARY;
  while (pieces.size() > 1 && IsVersionMarker(pieces.back())) {
    pieces.pop_back();
  }
  const std::string& id = pieces.back();
  if (connection_dictionary_->dictionary_id.empty() && !CanAdopt(id)) {
    return TAMBex::MALFORMED_DICTIONARY;
  }
  if (!SetDictionaryID(id)) return TAMBex::DICTIONARY_ID_MISMATCH;
  return ParseDictionaryHeaderEntries(pieces);
}

bool TamBexResponseParser::SetDictionaryID(const std::string& id) {
  std::string& held = connection_dictionary_->dictionary_id;
  if (!held.empty()) return id == held;
  held = id;
  return true;
}

TAMBex::Result TamBexResponseParser::ParseDictionaryHeaderEntries(
    const std::vector<std::string>& pieces) {
  std::vector<std::string> parts;
  for (std::vector<std::string>::size_type i = 0; i + 1 < pieces.size(); ++i) {
    parts.clear();
    TokenizeAndTrim(pieces[i], parts, "=");
    if (parts.size() != 2) return TAMBex::MALFORMED_DICTIONARY;
    if (request_info_->HasCompressedHeaderInRequest(parts[1])) {
      return TAMBex::COMPRESSED_HEADER_CONFLICT;
    }
    int32_t id = 0;
    if (ReadId(parts[0], id)) {
      connection_dictionary_->AddTamBexEntry(parts[1], id, request_info_);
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
