#include "platform/sync.h"

#include <pthread.h>

#include <atomic>
#include <new>

#include "platform/plain_mutex.h"
#include "platform/thread.h"

namespace zv::platform {

// Event ---------------------------------------------------------------------------

// `generation` counts the sets: a thread waiting when set() runs is released
// by it even if reset() follows before the thread wakes, as with the
// manual-reset event the design relies on (ZVClose sets and then resets
// dataEvent; a ZVReceive waiting at that moment must still return).
struct Event::Impl {
    PlainMutex mutex;
    PlainCondition changed;
    bool signalled ZV_GUARDED_BY(mutex) = false;
    uint64_t generation ZV_GUARDED_BY(mutex) = 0;
    int waiters ZV_GUARDED_BY(mutex) = 0;
};

Event::Event(bool initiallySignalled) : impl_(new (std::nothrow) Impl) {
    if (impl_ && initiallySignalled) {
        PlainLock lock(impl_->mutex);
        impl_->signalled = true;
    }
}

Event::Event(NoHandle) {}

Event::~Event() = default;

bool Event::set() {
    if (!impl_) {
        return false;
    }
    PlainLock lock(impl_->mutex);
    impl_->signalled = true;
    ++impl_->generation;
    impl_->changed.broadcast();
    return true;
}

bool Event::reset() {
    if (!impl_) {
        return false;
    }
    PlainLock lock(impl_->mutex);
    impl_->signalled = false;
    return true;
}

bool Event::wait() {
    if (!impl_) {
        return false;
    }
    PlainLock lock(impl_->mutex);
    const uint64_t start = impl_->generation;
    ++impl_->waiters;
    while (!impl_->signalled && impl_->generation == start) {
        impl_->changed.wait(impl_->mutex);
    }
    --impl_->waiters;
    return true;
}

bool Event::waitFor(uint32_t timeoutMs) {
    if (!impl_) {
        return false;
    }
    const timespec deadline = monotonicDeadline(timeoutMs);
    PlainLock lock(impl_->mutex);
    const uint64_t start = impl_->generation;
    ++impl_->waiters;
    bool released = true;
    while (!impl_->signalled && impl_->generation == start) {
        if (!impl_->changed.waitUntil(impl_->mutex, deadline)) {
            // Signalled exactly at the deadline still counts as signalled.
            released = impl_->signalled || impl_->generation != start;
            break;
        }
    }
    --impl_->waiters;
    return released;
}

int Event::waiterCountForTesting() const {
    if (!impl_) {
        return 0;
    }
    PlainLock lock(impl_->mutex);
    return impl_->waiters;
}

// Mutex ---------------------------------------------------------------------------

// A plain pthread mutex with the owner and the depth kept beside it. The owner
// field is written only by the thread that holds the mutex, so a thread that
// reads its own id there does own it; any other reader just sees "not mine".
struct Mutex::Impl {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<ThreadId> owner{0};
    uint32_t depth = 0;  // touched only by the owner
};

Mutex::Mutex(bool initialOwner) : impl_(new (std::nothrow) Impl) {
    if (impl_ && initialOwner) {
        lock();
    }
}

Mutex::Mutex(NoHandle) {}

Mutex::~Mutex() {
    if (impl_) {
        pthread_mutex_destroy(&impl_->mutex);
    }
}

bool Mutex::lock() ZV_NO_THREAD_SAFETY_ANALYSIS {
    if (!impl_) {
        return false;
    }
    const ThreadId self = currentThreadId();
    if (impl_->owner.load(std::memory_order_relaxed) == self) {
        ++impl_->depth;
        return true;
    }
    if (pthread_mutex_lock(&impl_->mutex) != 0) {
        return false;
    }
    impl_->owner.store(self, std::memory_order_relaxed);
    impl_->depth = 1;
    return true;
}

bool Mutex::unlock() ZV_NO_THREAD_SAFETY_ANALYSIS {
    if (!impl_ || impl_->owner.load(std::memory_order_relaxed) != currentThreadId()) {
        return false;
    }
    if (--impl_->depth == 0) {
        impl_->owner.store(0, std::memory_order_relaxed);
        pthread_mutex_unlock(&impl_->mutex);
    }
    return true;
}

}  // namespace zv::platform
