// The non-recursive lock and condition that the platform layer uses for its
// own state. Not part of the contract for other subsystems: they use Mutex and
// Event from sync.h. Waits with a time limit are measured on the monotonic
// clock, so a change of the wall clock never lengthens or shortens them.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "platform/thread_annotations.h"

namespace zv::platform {

class ZV_CAPABILITY("mutex") PlainMutex {
  public:
    PlainMutex() = default;
    ~PlainMutex() { pthread_mutex_destroy(&mutex_); }
    PlainMutex(const PlainMutex&) = delete;
    PlainMutex& operator=(const PlainMutex&) = delete;

    void lock() ZV_ACQUIRE() { pthread_mutex_lock(&mutex_); }
    void unlock() ZV_RELEASE() { pthread_mutex_unlock(&mutex_); }

  private:
    friend class PlainCondition;
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

class ZV_SCOPED_CAPABILITY PlainLock {
  public:
    explicit PlainLock(PlainMutex& mutex) ZV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~PlainLock() ZV_RELEASE() { mutex_.unlock(); }
    PlainLock(const PlainLock&) = delete;
    PlainLock& operator=(const PlainLock&) = delete;

  private:
    PlainMutex& mutex_;
};

// A condition variable on the monotonic clock. Waits may wake spuriously:
// callers loop on their predicate.
class PlainCondition {
  public:
    PlainCondition();
    ~PlainCondition();
    PlainCondition(const PlainCondition&) = delete;
    PlainCondition& operator=(const PlainCondition&) = delete;

    // REQUIRES: mutex held by the caller.
    void wait(PlainMutex& mutex) ZV_REQUIRES(mutex);
    // Waits until the monotonic deadline (see monotonicDeadline); false when
    // it has passed. REQUIRES: mutex held by the caller.
    bool waitUntil(PlainMutex& mutex, const struct timespec& deadline) ZV_REQUIRES(mutex);
    void signal();
    void broadcast();

  private:
    pthread_cond_t cond_;
};

// The monotonic time timeoutMs milliseconds from now.
struct timespec monotonicDeadline(uint32_t timeoutMs);

// Milliseconds on the monotonic clock, not truncated.
uint64_t monotonicMs();

}  // namespace zv::platform
