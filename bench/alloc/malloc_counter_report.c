/* The report of malloc_counter.so: the count on stderr when the process
 * exits, as
 *   malloc_counter pid=N allocations=N
 * read by alloc_per_message.sh to count allocations per message. */
#include <stdio.h>
#include <unistd.h>

#include "bench/alloc/malloc_counter.h"

/* Written with write(2): stdio may allocate, and the process may be past
 * the point where it can. */
__attribute__((destructor)) static void report(void) {
    char line[96];
    const int length = snprintf(line, sizeof line, "malloc_counter pid=%d allocations=%lu\n",
                                (int)getpid(), malloc_counter_allocations());
    if (length > 0) {
        (void)!write(2, line, (size_t)length);
    }
}
