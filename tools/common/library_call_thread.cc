/*
 * Runs posted calls one after another on a thread that post starts when there is none. Both sides
 * share the queue and the ending flag under mutex_, and posted_ wakes the thread when either
 * changes. Once the flag is set, the thread still empties the queue before it returns.
 */
#include "tools/common/library_call_thread.h"

#include <system_error>
#include <utility>

namespace zv::tools {

LibraryCallThread::~LibraryCallThread() {
    // The thread is moved out under the lock but joined without it, because run needs mutex_ to
    // see ending_ and finish.
    std::thread thread;
    {
        ToolLock lock(mutex_);
        ending_ = true;
        thread = std::move(thread_);
    }
    posted_.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

LibraryCallThread& LibraryCallThread::shared() {
    static LibraryCallThread* const instance = new LibraryCallThread();
    return *instance;
}

bool LibraryCallThread::post(std::function<void()> call) {
    {
        ToolLock lock(mutex_);
        if (ending_) {
            return false;
        }
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                return false;  // no thread (resources): the caller runs the call itself
            }
        }
        calls_.push_back(std::move(call));
    }
    posted_.notify_one();
    return true;
}

void LibraryCallThread::run() {
    for (;;) {
        std::function<void()> call;
        {
            ToolLock lock(mutex_);
            while (calls_.empty() && !ending_) {
                posted_.wait(lock);
            }
            if (calls_.empty()) {
                return;  // ending, and every call posted has run
            }
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        // Called without the lock, so that post can queue more calls while this one blocks.
        call();
    }
}

}  // namespace zv::tools
