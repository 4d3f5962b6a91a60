#include "tambex_request_info.h"

namespace net {

TamBexRequestInfo::~TamBexRequestInfo() { ClearAll(); }

void TamBexRequestInfo::AddPendingHeader(const std::string& name,
                                         const std::string& value) {
  auto it = pending_headers.lower_bound(name);
  if (it == pending_headers.end() || ci_less()(name, it->first)) {
    it = pending_headers.emplace_hint(it, name, std::string());
  }
  it->second = value;
}

std::string TamBexRequestInfo::FindPendingHeaderValue(
    const std::string& name) const {
  auto it = pending_headers.find(name);
  return it == pending_headers.end() ? std::string() : it->second;
}

void TamBexRequestInfo::ClearPendingHeaders() { pending_headers.clear(); }

bool TamBexRequestInfo::HasCompressedHeaderInRequest(
    const std::string& name) const {
  return compressed_headers.find(name) != compressed_headers.end();
}

void TamBexRequestInfo::RemoveCompressedHeadersFromRequest(
    HttpRequestHeaders& headers) const {
  for (const std::string& name : compressed_headers) {
    RemoveHttpRequestHeader(headers, name);
  }
}

void TamBexRequestInfo::RemoveTamBexHeadersFromRequest(
    HttpRequestHeaders& headers) const {
  RemoveHttpRequestHeader(headers, TamBexConnectionImpl::kTamBexStop);
  RemoveHttpRequestHeader(headers, TamBexConnectionImpl::kTamBexEntries);
  RemoveHttpRequestHeader(headers, TamBexConnectionImpl::kTamBex);
}

void TamBexRequestInfo::ClearCompressedHeaders() { compressed_headers.clear(); }

void TamBexRequestInfo::PrepareForRequest(HttpRequestHeaders& /*headers*/) {
  SetRetryLastRequest(false);
  ClearCompressedHeaders();
  ClearPendingHeaders();
}

void TamBexRequestInfo::ClearAll() {
  SetRetryLastRequest(false);
  ClearPendingHeaders();
  ClearCompressedHeaders();
}

bool TamBexRequestInfo::ShouldRetryLastRequest(TAMBex::State state) const {
  return state == TAMBex::STOPPED && retry_last_request;
}

}  // namespace net
