// Counts the heap allocations of the whole process (malloc, calloc, realloc
// and aligned forms; operator new comes through malloc), for benchmarks that
// report allocations per operation. Linking counting_malloc.cc into a program
// interposes the C allocator for every library it loads; the work is still
// done by glibc. Built also as libzv_counting_malloc.so for LD_PRELOAD, where
// every process reports its count on standard error when it exits
// (docs/performance.md shows the use).
#pragma once

#include <cstdint>

namespace zv::bench {

// Allocations so far in this process, all threads.
uint64_t allocationsSoFar();

}  // namespace zv::bench
