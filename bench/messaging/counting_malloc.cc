/*
 * Replaces the C allocation functions with ones that raise one shared atomic counter and then
 * forward to glibc's internal entry points. Requests are counted on entry, so failed ones and each
 * realloc count too, while free leaves the total alone. The difference between two readings gives
 * the allocations made in between.
 */
#include "bench/messaging/counting_malloc.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

// glibc's own allocator, which these replacements count and forward to
// (glibc documents replacing malloc this way).
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

// Constant-initialised, so it is ready for allocations made before constructors run.
std::atomic<uint64_t> allocations{0};

void counted() {
    allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    counted();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    counted();
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    counted();
    return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
    counted();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    counted();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
    counted();
    void* block = __libc_memalign(alignment, size);
    // Failure is reported by the return value, and `*result` stays untouched.
    if (block == nullptr) {
        return ENOMEM;
    }
    *result = block;
    return 0;
}

void free(void* block) {
    __libc_free(block);
}

}  // extern "C"

namespace zv::bench {

uint64_t allocationsSoFar() {
    return allocations.load(std::memory_order_relaxed);
}

}  // namespace zv::bench
