// One thread on which a tool runs the library's calls that may block for
// long (ZVOpen, ZVClose), so that the thread that asked keeps watching for
// signals meanwhile.
//
// A tool opens one connection and closes it: one thread for both calls,
// parked in between, instead of a thread started for each. The thread is
// started on the first post; the signal mask it inherits is that of the
// posting thread then (make the SignalWatch first, as for every thread).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "tools/common/tool_mutex.h"

namespace zv::tools {

// Thread-safe. Calls run one at a time, in the order they were posted.
class LibraryCallThread {
  public:
    LibraryCallThread() = default;
    // Lets the calls already posted run, then ends and joins the thread.
    ~LibraryCallThread();
    LibraryCallThread(const LibraryCallThread&) = delete;
    LibraryCallThread& operator=(const LibraryCallThread&) = delete;

    // The process's one instance. It is never destroyed: a tool that gives
    // up on a call (a signal came first) ends the process with _exit while
    // the call may still be running on it.
    static LibraryCallThread& shared();

    // Queues call to run on the thread. False when the thread cannot be
    // started: call is dropped then, and the caller runs it itself.
    bool post(std::function<void()> call);

  private:
    void run();

    ToolMutex mutex_;
    std::condition_variable_any posted_;
    std::deque<std::function<void()>> calls_ ZV_GUARDED_BY(mutex_);
    bool ending_ ZV_GUARDED_BY(mutex_) = false;
    std::thread thread_ ZV_GUARDED_BY(mutex_);
};

}  // namespace zv::tools
