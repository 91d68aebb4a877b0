/* Counts the heap allocations of the whole process: malloc, calloc, realloc
 * and the aligned forms (operator new ends in malloc), forwarded to glibc's
 * own allocator. Linking malloc_counter.c into a program interposes the C
 * allocator for every library it loads; malloc_counter.so does the same for
 * any program by LD_PRELOAD and reports the count when the process exits. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Allocations so far in this process, all threads. */
unsigned long malloc_counter_allocations(void);

#ifdef __cplusplus
}
#endif
