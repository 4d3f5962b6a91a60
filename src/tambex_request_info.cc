#include "tambex_request_info.h"

#include <algorithm>

namespace net {

TamBexRequestInfo::~TamBexRequestInfo() { ClearAll(); }

namespace {

std::size_t TextBytes(
    const TamBexRequestInfo::PendingHeaders::node_type& node) {
  return node.key().capacity() + node.mapped().capacity();
}

}  // namespace

bool TamBexRequestInfo::AddPendingHeader(const std::string& name,
                                         const std::string& value) {
  auto it = pending_headers.lower_bound(name);
  if (it != pending_headers.end() && !ci_less()(name, it->first)) {
    it->second = value;
    return false;
  }
  PendingHeaders::node_type node;
  if (!spare_pending_.empty()) {
    node = spare_pending_.extract(spare_pending_.begin());
    if (TextBytes(node) > kMaxSpareNodeBytes) node = PendingHeaders::node_type();
  }
  if (node.empty()) {
    pending_headers.emplace_hint(it, name, value);
    return true;
  }
  node.key() = name;
  node.mapped() = value;
  pending_headers.insert(it, std::move(node));
  return true;
}

const std::string* TamBexRequestInfo::FindPendingHeader(
    std::string_view name) const {
  auto it = pending_headers.find(name);
  return it == pending_headers.end() ? nullptr : &it->second;
}

std::string TamBexRequestInfo::FindPendingHeaderValue(
    const std::string& name) const {
  const std::string* value = FindPendingHeader(name);
  return value == nullptr ? std::string() : *value;
}

void TamBexRequestInfo::ClearPendingHeaders() {
  // The map is kept whole: the request that starts reuses its nodes.
  if (pending_headers.empty()) return;
  if (spare_pending_.empty()) spare_pending_.swap(pending_headers);
  pending_headers.clear();
}

void TamBexRequestInfo::ReleaseSpareNodes() {
  spare_pending_.clear();
  spare_compressed_.clear();
}

bool TamBexRequestInfo::HasCompressedHeaderInRequest(
    std::string_view name) const {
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
  // The set is kept whole: the next request usually sends the same names.
  if (compressed_headers.empty()) return;
  if (spare_compressed_.empty()) spare_compressed_.swap(compressed_headers);
  compressed_headers.clear();
}

bool TamBexRequestInfo::AddCompressedHeader(const std::string& name) {
  auto it = compressed_headers.lower_bound(name);
  if (it != compressed_headers.end() && !ci_less()(name, *it)) return false;
  if (spare_compressed_.empty()) {
    compressed_headers.emplace_hint(it, name);
    return true;
  }
  CompressedHeaders::node_type node =
      spare_compressed_.extract(spare_compressed_.begin());
  node.value() = name;
  compressed_headers.insert(it, std::move(node));
  return true;
}

void TamBexRequestInfo::AddCompressedHeaders(const std::string** names,
                                             std::size_t count) {
  // Ascending order, and of the names equal without regard to case the one
  // recorded first in front: an insertion sort, stable, on a request's few
  // names.
  ci_less less;
  for (std::size_t i = 1; i < count; ++i) {
    const std::string* name = names[i];
    std::size_t j = i;
    for (; j > 0 && less(*name, *names[j - 1]); --j) names[j] = names[j - 1];
    names[j] = name;
  }
  count = static_cast<std::size_t>(
      std::unique(names, names + count,
                  [&less](const std::string* a, const std::string* b) {
                    return !less(*a, *b);
                  }) -
      names);
  AddOrderedCompressedHeaders(names, count);
}

void TamBexRequestInfo::AddOrderedCompressedHeaders(
    const std::string* const* names, std::size_t count) {
  if (compressed_headers.empty() && spare_compressed_.size() == count &&
      std::equal(names, names + count, spare_compressed_.begin(),
                 [](const std::string* a, const std::string& b) {
                   return *a == b;
                 })) {
    compressed_headers.swap(spare_compressed_);
    return;
  }
  // In ascending order, each name goes in at the end.
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = *names[i];
    if (spare_compressed_.empty()) {
      compressed_headers.emplace_hint(compressed_headers.end(), name);
      continue;
    }
    CompressedHeaders::node_type node =
        spare_compressed_.extract(spare_compressed_.begin());
    node.value() = name;
    compressed_headers.insert(compressed_headers.end(), std::move(node));
  }
  spare_compressed_.clear();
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
  // As PrepareForRequest(), but nothing is kept for a next request.
  SetRetryLastRequest(false);
  pending_headers.clear();
  compressed_headers.clear();
  ReleaseSpareNodes();
}

bool TamBexRequestInfo::ShouldRetryLastRequest(TAMBex::State state) const {
  return state == TAMBex::STOPPED && retry_last_request;
}

}  // namespace net
