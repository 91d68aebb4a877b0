// A mutex and its scoped lock that clang's thread-safety analysis knows, so
// the tools' fields can say which lock guards them (ZV_GUARDED_BY).
#pragma once

#include <mutex>

#include "platform/thread_annotations.h"

namespace zv::tools {

class ZV_CAPABILITY("mutex") ToolMutex {
  public:
    void lock() ZV_ACQUIRE() { mutex_.lock(); }
    void unlock() ZV_RELEASE() { mutex_.unlock(); }

  private:
    std::mutex mutex_;
};

// Holds the mutex for its scope. lock() and unlock() let a
// std::condition_variable_any release it while it waits.
class ZV_SCOPED_CAPABILITY ToolLock {
  public:
    explicit ToolLock(ToolMutex& mutex) ZV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~ToolLock() ZV_RELEASE() {
        if (held_) {
            mutex_.unlock();
        }
    }
    ToolLock(const ToolLock&) = delete;
    ToolLock& operator=(const ToolLock&) = delete;

    void lock() ZV_ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }
    void unlock() ZV_RELEASE() {
        held_ = false;
        mutex_.unlock();
    }

  private:
    ToolMutex& mutex_;
    bool held_ = true;
};

}  // namespace zv::tools
