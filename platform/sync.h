// Events and re-entrant mutexes: the two synchronisation primitives the whole
// library is built on.
//
// Both wrap one handle that may be null: a failed creation (or construction
// with kNoHandle, which tests use to reach that state) leaves the handle null,
// and every operation on a null handle fails at once instead of blocking.
// No operation throws.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/thread_annotations.h"

namespace zv::platform {

// Tag for constructing a wrapper whose creation "failed".
struct NoHandle {};
inline constexpr NoHandle kNoHandle{};

// A manual-reset event: once set it stays signalled, releasing every waiter
// and every later wait, until reset. Thread-safe.
class Event {
  public:
    // Creates the event with the given initial state (callers in this library
    // always ask for non-signalled). A failed creation leaves the handle null.
    explicit Event(bool initiallySignalled = false);
    explicit Event(NoHandle);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool hasHandle() const { return impl_ != nullptr; }

    // Signals the event. False when the handle is null.
    bool set();
    // Makes the event non-signalled. True only when the handle exists.
    bool reset();
    // Blocks until the event is signalled. True only when the wait ended
    // because the event was signalled; a null handle returns false at once.
    bool wait();
    // As wait(), for at most timeoutMs milliseconds; a time-out returns false.
    bool waitFor(uint32_t timeoutMs);
    // A set() releases every thread waiting at that moment, even when reset()
    // follows before the thread runs again.

    // Threads inside wait or waitFor now; lets tests know a waiter is blocked.
    int waiterCountForTesting() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A re-entrant mutex: the owning thread may lock it again; it is released when
// unlock has been called as often as lock. Thread-safe.
class ZV_CAPABILITY("mutex") Mutex {
  public:
    // Creates an unowned mutex (initialOwner is accepted for symmetry with the
    // design; true makes the creating thread its owner).
    explicit Mutex(bool initialOwner = false);
    explicit Mutex(NoHandle);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    bool hasHandle() const { return impl_ != nullptr; }

    // Waits without limit for ownership. True only when ownership was granted;
    // a null handle returns false at once.
    bool lock() ZV_ACQUIRE();
    // Releases one level of ownership. False for a null handle or when the
    // calling thread does not own the mutex.
    bool unlock() ZV_RELEASE();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Holds a Mutex for the lifetime of the guard.
class ZV_SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ZV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() ZV_RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& mutex_;
};

}  // namespace zv::platform
