#include "tambex_request_info.h"

namespace net {

TamBexRequestInfo::~TamBexRequestInfo() { ClearAll(); }

namespace {

std::size_t TextBytes(
    const TamBexRequestInfo::PendingHeaders::node_type& node) {
  return node.key().capacity() + node.mapped().capacity();
}
std::size_t TextBytes(
    const TamBexRequestInfo::CompressedHeaders::node_type& node) {
  return node.value().capacity();
}

// Moves the nodes of `container` whose texts take at most `max_bytes` to
// `spare`, up to `limit` spare nodes; the rest are freed. The container is
// empty afterwards.
template <typename Container, typename Spare>
void KeepNodes(Container& container, Spare& spare, std::size_t limit,
               std::size_t max_bytes) {
  while (!container.empty() && spare.size() < limit) {
    typename Container::node_type node = container.extract(container.begin());
    if (TextBytes(node) <= max_bytes) spare.push_back(std::move(node));
  }
  container.clear();
}

}  // namespace

bool TamBexRequestInfo::AddPendingHeader(const std::string& name,
                                         const std::string& value) {
  auto it = pending_headers.lower_bound(name);
  if (it != pending_headers.end() && !ci_less()(name, it->first)) {
    it->second = value;
    return false;
  }
  if (spare_pending_.empty()) {
    pending_headers.emplace_hint(it, name, value);
    return true;
  }
  PendingHeaders::node_type node = std::move(spare_pending_.back());
  spare_pending_.pop_back();
  node.key() = name;
  node.mapped() = value;
  pending_headers.insert(it, std::move(node));
  return true;
}

const std::string* TamBexRequestInfo::FindPendingHeader(
    const std::string& name) const {
  auto it = pending_headers.find(name);
  return it == pending_headers.end() ? nullptr : &it->second;
}

std::string TamBexRequestInfo::FindPendingHeaderValue(
    const std::string& name) const {
  const std::string* value = FindPendingHeader(name);
  return value == nullptr ? std::string() : *value;
}

void TamBexRequestInfo::ClearPendingHeaders() {
  KeepNodes(pending_headers, spare_pending_, kMaxSpareNodes,
            kMaxSpareNodeBytes);
}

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

void TamBexRequestInfo::ClearCompressedHeaders() {
  KeepNodes(compressed_headers, spare_compressed_, kMaxSpareNodes,
            kMaxSpareNodeBytes);
}

bool TamBexRequestInfo::AddCompressedHeader(const std::string& name) {
  auto it = compressed_headers.lower_bound(name);
  if (it != compressed_headers.end() && !ci_less()(name, *it)) return false;
  if (spare_compressed_.empty()) {
    compressed_headers.emplace_hint(it, name);
    return true;
  }
  CompressedHeaders::node_type node = std::move(spare_compressed_.back());
  spare_compressed_.pop_back();
  node.value() = name;
  compressed_headers.insert(it, std::move(node));
  return true;
}

void TamBexRequestInfo::CollectNamesPendingAndCompressed(
    CompressedHeaders& names) const {
  // Both containers are ordered alike: one walk through both finds them.
  ci_less less;
  auto pending = pending_headers.begin();
  auto compressed = compressed_headers.begin();
  while (pending != pending_headers.end() &&
         compressed != compressed_headers.end()) {
    if (less(pending->first, *compressed)) {
      ++pending;
    } else if (less(*compressed, pending->first)) {
      ++compressed;
    } else {
      names.insert(*compressed);
      ++pending;
      ++compressed;
    }
  }
}

void TamBexRequestInfo::ForgetHeader(const std::string& name) {
  pending_headers.erase(name);
  compressed_headers.erase(name);
}

void TamBexRequestInfo::PrepareForRequest(HttpRequestHeaders& /*headers*/) {
  SetRetryLastRequest(false);
  ClearCompressedHeaders();
  ClearPendingHeaders();
}

void TamBexRequestInfo::ClearAll() {
  SetRetryLastRequest(false);
  ClearPendingHeaders();
  ClearCompressedHeaders();
  spare_pending_.clear();
  spare_pending_.shrink_to_fit();
  spare_compressed_.clear();
  spare_compressed_.shrink_to_fit();
}

bool TamBexRequestInfo::ShouldRetryLastRequest(TAMBex::State state) const {
  return state == TAMBex::STOPPED && retry_last_request;
}

}  // namespace net
