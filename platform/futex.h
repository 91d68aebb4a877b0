// The kernel's wait-on-a-word primitive (futex), process-private, for the
// platform's own events and mutexes. Nothing outside platform/ uses it.
//
// A futex wait sleeps only while the word still holds the expected value, as
// the kernel checks atomically with the sleep: a change made before the wait
// starts makes it return at once. Every wait may also return spuriously (a
// signal, a wake meant for an earlier user of the same address), so callers
// look at the word again after each return.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace zv::platform {

// Sleeps while *word == expected, until woken or until the monotonic deadline
// (nullptr: no deadline) has passed. False only when the deadline has passed.
bool futexWait(std::atomic<uint32_t>* word, uint32_t expected, const struct timespec* deadline);

// Wakes up to count threads sleeping on word (INT32_MAX: all). The word may
// belong to an object its last waiter has already freed: the kernel then
// finds nobody to wake, or wakes a later user of the address spuriously,
// which every waiter tolerates.
void futexWake(std::atomic<uint32_t>* word, int count);

}  // namespace zv::platform
