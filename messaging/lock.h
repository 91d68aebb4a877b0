// A plain (non-recursive) lock for the library's own tables, visible to the
// compiler's thread-safety analysis. Node delivery, which must be re-entrant,
// uses platform::Mutex instead.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "platform/thread_annotations.h"

namespace zv::messaging {

class ZV_CAPABILITY("mutex") Lock {
  public:
    void lock() ZV_ACQUIRE() { mutex_.lock(); }
    void unlock() ZV_RELEASE() { mutex_.unlock(); }

  private:
    std::mutex mutex_;
};

class ZV_SCOPED_CAPABILITY LockGuard {
  public:
    explicit LockGuard(Lock& lock) ZV_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~LockGuard() ZV_RELEASE() { lock_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

  private:
    Lock& lock_;
};

// A lock that many threads may hold at once for reading (shared) while one
// thread at a time holds it alone for changing what it guards.
class ZV_CAPABILITY("mutex") SharedLock {
  public:
    void lock() ZV_ACQUIRE() { mutex_.lock(); }
    void unlock() ZV_RELEASE() { mutex_.unlock(); }
    void lockShared() ZV_THREAD_ANNOTATION(acquire_shared_capability()) { mutex_.lock_shared(); }
    void unlockShared() ZV_THREAD_ANNOTATION(release_shared_capability()) {
        mutex_.unlock_shared();
    }

  private:
    std::shared_mutex mutex_;
};

// Holds a SharedLock alone for the lifetime of the guard.
class ZV_SCOPED_CAPABILITY ExclusiveGuard {
  public:
    explicit ExclusiveGuard(SharedLock& lock) ZV_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~ExclusiveGuard() ZV_RELEASE() { lock_.unlock(); }
    ExclusiveGuard(const ExclusiveGuard&) = delete;
    ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;

  private:
    SharedLock& lock_;
};

// Holds a SharedLock shared for the lifetime of the guard.
class ZV_SCOPED_CAPABILITY SharedGuard {
  public:
    explicit SharedGuard(SharedLock& lock) ZV_THREAD_ANNOTATION(acquire_shared_capability(lock))
        : lock_(lock) {
        lock_.lockShared();
    }
    ~SharedGuard() ZV_RELEASE() { lock_.unlockShared(); }
    SharedGuard(const SharedGuard&) = delete;
    SharedGuard& operator=(const SharedGuard&) = delete;

  private:
    SharedLock& lock_;
};

}  // namespace zv::messaging
