#include "tambex_response_parser.h"

#include <algorithm>
#include <climits>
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

// The dictionary id goes back to the server in request headers; an id that
// could end a header line there is refused.
bool CanWriteIntoHeader(const std::string& id) {
  return id.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// White space as the C locale's isspace() sees it.
bool IsCSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// An entry's id as the C library's atoi() reads it: leading white space, an
// optional sign and the decimal digits that follow; 0 without digits. Digits
// beyond the range give what glibc's atoi gives, the value clamped to a long
// as strtol() does and then cut to 32 bits, but without atoi's undefined
// behaviour.
int32_t ReadId(const std::string& text) {
  std::string::size_type i = 0;
  const std::string::size_type n = text.size();
  while (i < n && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const uint64_t limit = negative
                             ? static_cast<uint64_t>(LONG_MAX) + 1
                             : static_cast<uint64_t>(LONG_MAX);
  uint64_t magnitude = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    unsigned digit = static_cast<unsigned>(text[i] - '0');
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  long value = negative ? (magnitude == limit
                               ? LONG_MIN
                               : -static_cast<long>(magnitude))
                        : static_cast<long>(magnitude);
  return static_cast<int32_t>(value);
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
  pieces.reserve(static_cast<std::size_t>(
                     std::count(value.begin(), value.end(), ',')) + 1);
  TokenizeAndTrim(value, pieces, ",");
  if (pieces.empty()) return TAMBex::MALFORMED_DICTIONARY;
  while (pieces.size() > 1 && IsVersionMarker(pieces.back())) {
    pieces.pop_back();
  }
  if (!CanWriteIntoHeader(pieces.back())) return TAMBex::MALFORMED_DICTIONARY;
  if (!SetDictionaryID(pieces.back())) return TAMBex::DICTIONARY_ID_MISMATCH;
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
    connection_dictionary_->AddTamBexEntry(parts[1], ReadId(parts[0]),
                                           request_info_);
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
