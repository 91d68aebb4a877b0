#include "platform/sync.h"

#include <pthread.h>

#include <new>

#include "platform/plain_mutex.h"

namespace zv::platform {

// Event ---------------------------------------------------------------------------

struct Event::Impl {
    PlainMutex mutex;
    PlainCondition changed;
    bool signalled ZV_GUARDED_BY(mutex) = false;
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
    while (!impl_->signalled) {
        impl_->changed.wait(impl_->mutex);
    }
    return true;
}

bool Event::waitFor(uint32_t timeoutMs) {
    if (!impl_) {
        return false;
    }
    const timespec deadline = monotonicDeadline(timeoutMs);
    PlainLock lock(impl_->mutex);
    while (!impl_->signalled) {
        if (!impl_->changed.waitUntil(impl_->mutex, deadline)) {
            // Signalled exactly at the deadline still counts as signalled.
            return impl_->signalled;
        }
    }
    return true;
}

// Mutex ---------------------------------------------------------------------------

// A recursive pthread mutex: it counts the owner's nested locks, and its unlock
// refuses (EPERM) a thread that does not own it.
struct Mutex::Impl {
    pthread_mutex_t mutex;
};

Mutex::Mutex(bool initialOwner) {
    std::unique_ptr<Impl> impl(new (std::nothrow) Impl);
    if (!impl) {
        return;
    }
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) {
        return;
    }
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    const int created = pthread_mutex_init(&impl->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (created != 0) {
        return;
    }
    impl_ = std::move(impl);
    if (initialOwner) {
        pthread_mutex_lock(&impl_->mutex);
    }
}

Mutex::Mutex(NoHandle) {}

Mutex::~Mutex() {
    if (impl_) {
        pthread_mutex_destroy(&impl_->mutex);
    }
}

bool Mutex::lock() ZV_NO_THREAD_SAFETY_ANALYSIS {
    return impl_ && pthread_mutex_lock(&impl_->mutex) == 0;
}

bool Mutex::unlock() ZV_NO_THREAD_SAFETY_ANALYSIS {
    return impl_ && pthread_mutex_unlock(&impl_->mutex) == 0;
}

}  // namespace zv::platform
