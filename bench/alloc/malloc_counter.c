/* malloc_counter: an LD_PRELOAD module that counts the heap allocations of a
 * process (malloc, calloc, realloc, the aligned forms; operator new ends in
 * malloc) and writes the count to stderr when the process exits, as
 *   malloc_counter pid=N allocations=N
 * Used by alloc_per_round_trip.sh to count allocations per message. */
#define _GNU_SOURCE
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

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
    atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
    return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
    atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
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

/* Written with write(2): stdio may allocate, and the process may be past
 * the point where it can. */
__attribute__((destructor)) static void report(void) {
    char line[96];
    const int length = snprintf(line, sizeof line, "malloc_counter pid=%d allocations=%lu\n",
                                (int)getpid(), atomic_load(&allocations));
    if (length > 0) {
        (void)!write(2, line, (size_t)length);
    }
}
