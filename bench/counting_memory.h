// Heap accounting for the benchmarks' memory figures.
//
// The benchmark executables replace the global operator new and delete (in
// counting_memory.cc) so that every byte the process holds through them is
// counted, by malloc's usable size. nghttp2 takes its allocators as an
// nghttp2_mem, which CountingMem() builds to count into a figure of the
// caller's, so that a deflater and an inflater can be counted apart.

#ifndef BENCH_COUNTING_MEMORY_H_
#define BENCH_COUNTING_MEMORY_H_

#include <nghttp2/nghttp2.h>

#include <cstddef>

namespace tambex_bench {

// Bytes held through operator new right now.
std::size_t LiveHeapBytes();
// The most held through operator new since the last ResetPeakHeapBytes().
std::size_t PeakHeapBytes();
void ResetPeakHeapBytes();

// nghttp2 allocators that count the bytes they hold into `*live`, which
// must outlive every object allocated through them.
nghttp2_mem CountingMem(std::size_t* live);

}  // namespace tambex_bench

#endif  // BENCH_COUNTING_MEMORY_H_
