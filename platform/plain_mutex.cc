/*
 * Builds conditions, deadlines and timestamps on one clock, CLOCK_MONOTONIC. Deadlines are
 * absolute, so a caller woken early can pass the same one to waitUntil again without lengthening
 * the total wait.
 */
#include "platform/plain_mutex.h"

#include <cerrno>
#include <ctime>

namespace zv::platform {

PlainCondition::PlainCondition() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Conditions use the realtime clock by default, which would not match the deadlines of
    // monotonicDeadline.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&cond_, &attributes);
    pthread_condattr_destroy(&attributes);
}

PlainCondition::~PlainCondition() {
    pthread_cond_destroy(&cond_);
}

void PlainCondition::wait(PlainMutex& mutex) {
    pthread_cond_wait(&cond_, &mutex.mutex_);
}

bool PlainCondition::waitUntil(PlainMutex& mutex, const struct timespec& deadline) {
    // True means only that no timeout was reported; the caller's predicate may still be false.
    return pthread_cond_timedwait(&cond_, &mutex.mutex_, &deadline) != ETIMEDOUT;
}

void PlainCondition::signal() {
    pthread_cond_signal(&cond_);
}

void PlainCondition::broadcast() {
    pthread_cond_broadcast(&cond_);
}

struct timespec monotonicDeadline(uint32_t timeoutMs) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000u);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000u) * 1000000L;
    // Nanoseconds must stay below one billion. At 5.6 s, 1700 ms gives 6 s and 1300000000 ns,
    // carried to 7 s and 300000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

uint64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace zv::platform
