// Threads with a chosen stack size, thread and process ids, sleeping, and the
// scheduling priority.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zv::platform {

// Kernel thread id of a thread (gettid); 0 names no thread.
using ThreadId = uint32_t;

ThreadId currentThreadId();
uint32_t processId();

// Suspends the calling thread for at least the given number of milliseconds.
void sleepMs(uint32_t milliseconds);

// Starts a detached thread running body with a stack of stackSize bytes (at
// least the system minimum). Returns false, and runs nothing, when the thread
// cannot be started. When threadId is not null it receives the new thread's id
// before startThread returns.
bool startThread(std::function<void()> body, size_t stackSize, ThreadId* threadId = nullptr);

// A joinable thread; join() waits for the body to end. The destructor joins a
// thread that was started and not joined.
class Thread {
  public:
    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False when the thread cannot be started (or one was started already).
    bool start(std::function<void()> body, size_t stackSize = 0);
    void join();
    bool running() const { return started_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool started_ = false;
};

// Raises the calling thread to the "highest normal" priority, two steps above
// normal, as far as the system allows without privileges. Returns false when
// the system refused; that is not an error for any caller.
bool raiseToHighestNormalPriority();

}  // namespace zv::platform
