/*
 * Keeps separate accounts of heap use: one for operator new and delete, and one in each counter
 * handed to CountingMem. The nghttp2 callbacks call malloc directly, so their bytes do not show up
 * in LiveHeapBytes. The counters are plain integers without locking, so the allocating code has to
 * run on one thread.
 */
#include "counting_memory.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

std::size_t g_live_bytes = 0;
std::size_t g_peak_bytes = 0;

void* CountingMalloc(std::size_t size, void* live) {
  void* p = std::malloc(size);
  if (p != nullptr) *static_cast<std::size_t*>(live) += malloc_usable_size(p);
  return p;
}
void CountingFree(void* p, void* live) {
  if (p == nullptr) return;
  *static_cast<std::size_t*>(live) -= malloc_usable_size(p);
  std::free(p);
}
void* CountingCalloc(std::size_t n, std::size_t size, void* live) {
  void* p = std::calloc(n, size);
  if (p != nullptr) *static_cast<std::size_t*>(live) += malloc_usable_size(p);
  return p;
}
void* CountingRealloc(void* p, std::size_t size, void* live) {
  // Taken off first, because p may be gone once realloc returns. Growing a block from 24 to 40
  // usable bytes adds 16 in total.
  if (p != nullptr) *static_cast<std::size_t*>(live) -= malloc_usable_size(p);
  void* q = std::realloc(p, size);
  if (q != nullptr) *static_cast<std::size_t*>(live) += malloc_usable_size(q);
  return q;
}

}  // namespace

void* operator new(std::size_t size) {
  // operator new must not return null for size 0, which malloc(0) may do.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  g_live_bytes += malloc_usable_size(p);
  if (g_live_bytes > g_peak_bytes) g_peak_bytes = g_live_bytes;
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live_bytes -= malloc_usable_size(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace tambex_bench {

std::size_t LiveHeapBytes() { return g_live_bytes; }
std::size_t PeakHeapBytes() { return g_peak_bytes; }
// Restarts from what is still held, not from zero: with 300 bytes live and a peak of 900, the new
// peak is 300.
void ResetPeakHeapBytes() { g_peak_bytes = g_live_bytes; }

nghttp2_mem CountingMem(std::size_t* live) {
  return nghttp2_mem{live, CountingMalloc, CountingFree, CountingCalloc,
                     CountingRealloc};
}

}  // namespace tambex_bench
