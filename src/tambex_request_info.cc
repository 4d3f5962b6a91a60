/*
 * Keeps, for one request, which headers went out in full and which as ids, so that the response
 * can be matched against them. PrepareForRequest() moves the last request's containers into a
 * Spare, and the Add methods then refill the emptied ones, taking nodes back from it. Both
 * containers share one case-blind order, which the merge walks rely on. Pointers from lookups
 * refer into the map itself, so they end with the next reset.
 */
#include "tambex_request_info.h"

#include <algorithm>

namespace net {

TamBexRequestInfo::~TamBexRequestInfo() { ClearAll(); }

namespace {

// Counts capacity, not length, because a reused string keeps its buffer: a short text in a once
// long buffer still holds that memory.
std::size_t TextBytes(
    const TamBexRequestInfo::PendingHeaders::node_type& node) {
  return node.key().capacity() + node.mapped().capacity();
}

}  // namespace

bool TamBexRequestInfo::AddPendingHeader(const std::string& name,
                                         const std::string& value) {
  Spare none;
  return AddPendingHeader(name, value, none);
}

bool TamBexRequestInfo::AddPendingHeader(const std::string& name,
                                         const std::string& value,
                                         Spare& spare) {
  // One descent, whether the name is new or not.
  PendingHeaders::node_type node;
  // Frees oversized nodes until one fits or the spare runs out. With nodes of 3000 and 40 bytes,
  // the first is dropped and the second used.
  while (!spare.pending.empty() && node.empty()) {
    node = spare.pending.extract(spare.pending.begin());
    if (TextBytes(node) > kMaxSpareNodeBytes)
      node = PendingHeaders::node_type();
  }
  if (node.empty()) {
    auto added = pending_headers.try_emplace(name, value);
    // try_emplace leaves an existing value alone, so the latest value has to be assigned here.
    if (!added.second) added.first->second = value;
    return added.second;
  }
  // A key may change only while its node is outside a map; assigning also reuses the text buffers.
  node.key() = name;
  node.mapped() = value;
  auto added = pending_headers.insert(std::move(node));
  if (!added.inserted) {
    added.position->second = value;
    // A refused node comes back to the caller. It returns to the spare under its new key, or is
    // freed if the spare already has that name.
    spare.pending.insert(std::move(added.node));
  }
  return added.inserted;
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

void TamBexRequestInfo::ClearPendingHeaders() { pending_headers.clear(); }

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

void TamBexRequestInfo::ClearCompressedHeaders() { compressed_headers.clear(); }

bool TamBexRequestInfo::AddCompressedHeader(const std::string& name) {
  auto it = compressed_headers.lower_bound(name);
  // lower_bound yields the first name not below `name`, so it is equal exactly when `name` is not
  // below it either. Otherwise it is the insertion hint.
  if (it != compressed_headers.end() && !ci_less()(name, *it)) return false;
  compressed_headers.emplace_hint(it, name);
  return true;
}

void TamBexRequestInfo::AddCompressedHeaders(const std::string** names,
                                             std::size_t count, Spare& spare) {
  // Ascending order, and of the names equal without regard to case the one
  // recorded first in front: an insertion sort, stable, on a request's few
  // names.
  ci_less less;
  for (std::size_t i = 1; i < count; ++i) {
    const std::string* name = names[i];
    std::size_t j = i;
    // The strict comparison stops at an equal name, keeping arrival order: "b", "A", "a" becomes
    // "A", "a", "b", and the step below leaves "A", "b".
    for (; j > 0 && less(*name, *names[j - 1]); --j) names[j] = names[j - 1];
    names[j] = name;
  }
  count = static_cast<std::size_t>(
      std::unique(names, names + count,
                  [&less](const std::string* a, const std::string* b) {
                    return !less(*a, *b);
                  }) -
      names);
  AddOrderedCompressedHeaders(names, count, spare);
}

void TamBexRequestInfo::AddOrderedCompressedHeaders(
    const std::string* const* names, std::size_t count, Spare& spare) {
  CompressedHeaders& old = spare.compressed;
  // The sizes are compared first because std::equal reads `count` elements of `old` unchecked.
  if (compressed_headers.empty() && old.size() == count &&
      std::equal(names, names + count, old.begin(),
                 [](const std::string* a, const std::string& b) {
                   return SameBytes(*a, b);
                 })) {
    compressed_headers.swap(old);
    return;
  }
  if (compressed_headers.empty()) {
    // The last request's set becomes the starting point and is edited in place, which leaves the
    // spare empty.
    compressed_headers.swap(old);
    KeepOrderedNames(names, count);
    return;
  }
  // In ascending order, each name goes in at the end.
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = *names[i];
    if (old.empty()) {
      compressed_headers.emplace_hint(compressed_headers.end(), name);
      continue;
    }
    CompressedHeaders::node_type node = old.extract(old.begin());
    node.value() = name;
    // If the name is already in the set, the insert does nothing and the node is freed at the end
    // of this pass.
    compressed_headers.insert(compressed_headers.end(), std::move(node));
  }
}

void TamBexRequestInfo::KeepOrderedNames(const std::string* const* names,
                                         std::size_t count) {
  // One walk through both ascending sequences: a name in both keeps its
  // node where it is, a name only in the set goes, a name only in `names`
  // comes in at its place.
  ci_less less;
  auto it = compressed_headers.begin();
  std::size_t i = 0;
  while (it != compressed_headers.end() || i < count) {
    // Testing `i == count` first keeps names[i] in range, and erases whatever is left in the set
    // once the names run out. For a set A, C and names B, C: A goes, B is placed before C, C
    // stays.
    if (i == count ||
        (it != compressed_headers.end() && less(*it, *names[i]))) {
      it = compressed_headers.erase(it);
      continue;
    }
    const std::string& name = *names[i++];
    if (it == compressed_headers.end() || less(name, *it)) {
      // `it` is not advanced: it still points at the larger name, which the next pass compares.
      compressed_headers.emplace_hint(it, name);
      continue;
    }
    if (!SameBytes(*it, name)) {
      // The same name spelled otherwise: the request's spelling is kept.
      it = compressed_headers.erase(it);
      compressed_headers.emplace_hint(it, name);
      continue;
    }
    ++it;
  }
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
      // Neither name is below the other, so they match. The copy has the spelling of
      // compressed_headers.
      names.insert(*compressed);
      ++pending;
      ++compressed;
    }
  }
}

void TamBexRequestInfo::ForgetHeader(const std::string& name) {
  // `name` must not refer to a key inside pending_headers, since this erase would destroy it
  // before the next line reads it.
  pending_headers.erase(name);
  compressed_headers.erase(name);
}

void TamBexRequestInfo::PrepareForRequest(HttpRequestHeaders& /*headers*/) {
  SetRetryLastRequest(false);
  ClearCompressedHeaders();
  ClearPendingHeaders();
}

void TamBexRequestInfo::PrepareForRequest(HttpRequestHeaders& headers,
                                          Spare& spare) {
  // The containers are kept whole: the next request usually sends the same
  // names.
  spare.compressed.swap(compressed_headers);
  spare.pending.swap(pending_headers);
  PrepareForRequest(headers);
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
