#include "tambex_request_compressor.h"

#include <charconv>
#include <cstdint>

#include "tambex_connection_dictionary.h"
#include "tambex_request_info.h"
#include "text_utils.h"

namespace net {

namespace {

bool SameName(const std::string& a, const std::string& b) {
  ci_less less;
  return !less(a, b) && !less(b, a);
}

// The protocol's own request headers. The library sets them itself where it
// needs them; an application's copy is never learnt or compressed, or an id
// could stand for a protocol header and remove the library's own.
bool IsProtocolHeader(const std::string& name) {
  // All three names start with "x-TAMbex"; most headers fail at once.
  if (name.size() < 8 || (name[0] != 'x' && name[0] != 'X')) return false;
  return SameName(name, TamBexConnectionImpl::kTamBex) ||
         SameName(name, TamBexConnectionImpl::kTamBexEntries) ||
         SameName(name, TamBexConnectionImpl::kTamBexStop);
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

// Appends `id` as printf's "%d, " renders it.
void AppendIdItem(std::string& id_list, int32_t id) {
  char item[16];
  char* end = std::to_chars(item, item + sizeof(item) - 2, id).ptr;
  *end++ = ',';
  *end++ = ' ';
  id_list.append(item, end);
}

}  // namespace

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
  request_info_->PrepareForRequest(headers);
  ForEachHeader(headers, [this](const std::string& name,
                                const std::string& value) {
    // Cache-Control goes out as "no-cache", not as the value recorded here.
    if (IsProtocolHeader(name) ||
        SameName(name, TamBexConnectionImpl::kTamBexCacheControl)) {
      return;
    }
    request_info_->AddPendingHeader(name, value);
  });
  SetHttpRequestHeader(headers, TamBexConnectionImpl::kTamBex,
                       TamBexConnectionImpl::kTamBexSupported);
  SetHttpRequestHeader(headers, TamBexConnectionImpl::kTamBexCacheControl,
                       TamBexConnectionImpl::kTamBexCacheControlValue);
}

void TamBexRequestCompressor::CompressNextRequestHeaders(
    HttpRequestHeaders& headers) {
  request_info_->PrepareForRequest(headers);
  std::string id_list;
  AttachHeaderCompIDs(id_list, headers);
  id_list.append(connection_dictionary_->dictionary_id);
  SetHttpRequestHeader(headers, TamBexConnectionImpl::kTamBexEntries, id_list);
  request_info_->RemoveCompressedHeadersFromRequest(headers);
}

void TamBexRequestCompressor::AttachHeaderCompIDs(std::string& id_list,
                                                  HttpRequestHeaders& headers) {
  ForEachHeader(headers, [&](const std::string& name,
                             const std::string& value) {
    if (IsProtocolHeader(name)) return;
    int32_t id = connection_dictionary_->FindTamBexCompID(name, value);
    if (id < 0) {
      request_info_->AddPendingHeader(name, value);
      return;
    }
    request_info_->AddCompressedHeader(name);
    AppendIdItem(id_list, id);
  });
}

void TamBexRequestCompressor::AttachTamBexStopHeader(
    HttpRequestHeaders& headers, bool send_stop) {
  if (!send_stop) return;
  SetHttpRequestHeader(headers, TamBexConnectionImpl::kTamBexStop,
                       connection_dictionary_->dictionary_id);
}

}  // namespace net
