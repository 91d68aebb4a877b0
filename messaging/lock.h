// A plain (non-recursive) lock for the library's own tables, visible to the
// compiler's thread-safety analysis. Node delivery, which must be re-entrant,
// uses platform::Mutex instead.
#pragma once

#include <mutex>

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

}  // namespace zv::messaging
