/* The counting allocator of malloc_counter.h. */
#define _GNU_SOURCE
#include <stdatomic.h>
#include <stdlib.h>

#include "bench/alloc/malloc_counter.h"

/* These entry points lead straight into glibc's allocator; calling the public names here would
   come back into the functions below and recurse without end. */
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* block);

/* Static storage starts it at zero with no constructor to run, so early allocations are counted
   too. Relaxed order suffices because the number guards no other data. */
static atomic_ulong allocations;

void* malloc(size_t size) {
    atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    /* Counts every call, also one that resizes in place or fails. */
    atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
    return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
    atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    /* memalign does the counting, so an increment here would count the block twice. */
    return memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    void* block = memalign(alignment, size);
    if (block == NULL) {
        return 12; /* ENOMEM */
    }
    *out = block;
    return 0;
}

/* Freed by glibc too: a sanitizer's own allocator must never see these
 * blocks. */
void free(void* block) {
    /* Frees leave the counter alone: it is a running total, not the number of live blocks. */
    __libc_free(block);
}

unsigned long malloc_counter_allocations(void) {
    return atomic_load_explicit(&allocations, memory_order_relaxed);
}
