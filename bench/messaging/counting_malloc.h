// Counts the heap allocations of the whole process (malloc, calloc, realloc
// and aligned forms; operator new comes through malloc), for benchmarks that
// report allocations per operation. Linking counting_malloc.cc into a program
// interposes the C allocator for every library it loads; the work is still
// done by glibc. (For other programs, bench/alloc's malloc_counter.so does
// the same by LD_PRELOAD.)
#pragma once

#include <cstdint>

namespace zv::bench {

// Allocations so far in this process, all threads.
uint64_t allocationsSoFar();

}  // namespace zv::bench
