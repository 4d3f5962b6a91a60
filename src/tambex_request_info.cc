#include "tambex_request_info.h"

#include <algorithm>

namespace net {

TamBexRequestInfo::~TamBexRequestInfo() { ClearAll(); }

namespace {

std::size_t TextBytes(
    const TamBexRequestInfo::PendingHeaders::node_type& node) {
  return node.key().capacity() + node.mapped().capacity();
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
    std::string_view name) const {
  auto it = pending_headers.find(name);
  return it == pending_headers.end() ? nullptr : &it->second;
}

std::string TamBexRequestInfo::FindPendingHeaderValue(
    const std::string& name) const {
  const std::string* value = FindPendingHeader(name);
  return value == nullptr ? std::string() : *value;
}

void TamBexRequestInfo::ClearPendingHeaders() { EmptyPendingHeaders(true); }

void TamBexRequestInfo::EmptyPendingHeaders(bool keep) {
  if (keep) {
    KeepNodes(pending_headers, spare_pending_, kMaxSpareNodes,
              kMaxSpareNodeBytes);
  } else {
    pending_headers.clear();
  }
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
  spare_compressed_.swap(compressed_headers);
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

void TamBexRequestInfo::AddCompressedHeaders(std::string_view* names,
                                             std::size_t count) {
  // Ascending order, and of the names equal without regard to case the one
  // recorded first in front: an insertion sort, stable, on a request's few
  // names.
  ci_less less;
  for (std::size_t i = 1; i < count; ++i) {
    std::string_view name = names[i];
    std::size_t j = i;
    for (; j > 0 && less(name, names[j - 1]); --j) names[j] = names[j - 1];
    names[j] = name;
  }
  count = static_cast<std::size_t>(
      std::unique(names, names + count,
                  [&less](std::string_view a, std::string_view b) {
                    return !less(a, b);
                  }) -
      names);
  AddOrderedCompressedHeaders(names, count);
}

void TamBexRequestInfo::AddOrderedCompressedHeaders(
    const std::string_view* names, std::size_t count) {
  if (compressed_headers.empty() && spare_compressed_.size() == count &&
      std::equal(names, names + count, spare_compressed_.begin(),
                 [](std::string_view a, const std::string& b) {
                   return a == b;
                 })) {
    compressed_headers.swap(spare_compressed_);
    return;
  }
  // In ascending order, each name goes in at the end.
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view name = names[i];
    if (spare_compressed_.empty()) {
      compressed_headers.emplace_hint(compressed_headers.end(), name);
      continue;
    }
    CompressedHeaders::node_type node =
        spare_compressed_.extract(spare_compressed_.begin());
    node.value().assign(name.data(), name.size());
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
  EmptyPendingHeaders(false);
  compressed_headers.clear();
  spare_pending_.clear();
  spare_pending_.shrink_to_fit();
  spare_compressed_.clear();
}

bool TamBexRequestInfo::ShouldRetryLastRequest(TAMBex::State state) const {
  return state == TAMBex::STOPPED && retry_last_request;
}

}  // namespace net
