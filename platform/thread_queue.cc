// The queue's life (creation, shut-down), what any thread may do (post, queue
// a sent message, drop a window) and the owner's windows and quit request.
// Retrieval is in thread_queue_retrieval.cc, watched descriptors and timers
// in thread_queue_watches.cc.
#include "platform/thread_queue.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/window_registry.h"

namespace zv::platform {

// Creation and any-thread operations ----------------------------------------------------

std::shared_ptr<ThreadQueue> ThreadQueue::create(ThreadId owner) {
    // The descriptors have no owner until the queue object exists, so each failure below closes
    // what was opened before it.
    const int epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        return nullptr;
    }
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        close(epollFd);
        return nullptr;
    }
    // Edge-triggered: every write (and every expiry of the timer) is one new
    // event, so neither counter ever has to be read back.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET;
    event.data.u64 = kWakeTag;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event) != 0) {
        close(wakeFd);
        close(epollFd);
        return nullptr;
    }
    // Without the timer descriptor (no descriptor left, say) the queue still
    // works: its sleeps then carry the next timer as their time limit.
    int timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    epoll_event timerEvent{};
    timerEvent.events = EPOLLIN | EPOLLET;
    timerEvent.data.u64 = kTimerTag;
    if (timerFd >= 0 && epoll_ctl(epollFd, EPOLL_CTL_ADD, timerFd, &timerEvent) != 0) {
        close(timerFd);
        timerFd = -1;
    }
    // The constructor is private, which rules out make_shared. A null result means no destructor
    // will run, so the descriptors are still closed by hand.
    std::shared_ptr<ThreadQueue> queue(new (std::nothrow)
                                           ThreadQueue(owner, epollFd, wakeFd, timerFd));
    if (!queue) {
        if (timerFd >= 0) {
            close(timerFd);
        }
        close(wakeFd);
        close(epollFd);
    }
    return queue;
}

ThreadQueue::ThreadQueue(ThreadId owner, int epollFd, int wakeFd, int timerFd)
    : owner_(owner), epollFd_(epollFd), wakeFd_(wakeFd), timerFd_(timerFd) {}

ThreadQueue::~ThreadQueue() {
    if (timerFd_ >= 0) {
        close(timerFd_);
    }
    close(wakeFd_);
    close(epollFd_);
}

// Called without the lock. An interrupted write is repeated because wakeSent_ is already set:
// later posters rely on this one write, and without it the owner could sleep on.
void ThreadQueue::wake() {
    const uint64_t one = 1;
    ssize_t written;
    do {
        written = write(wakeFd_, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
}

// If the owner sleeps and three posts arrive, the first gets true and the other two false, until
// pollKernel clears both flags. An awake owner needs no write, since nextStep looks at the queues
// under the same lock before it sets sleeping_.
bool ThreadQueue::takeWakeDuty() {
    const bool wakeOwner = sleeping_ && !wakeSent_;
    wakeSent_ = wakeSent_ || wakeOwner;
    return wakeOwner;
}

bool ThreadQueue::enqueuePosted(const Window* window, const Message& message) {
    bool wakeOwner = false;
    {
        PlainLock lock(mutex_);
        // A relaxed load is enough: dropWindow and shutDown clear alive under this same mutex, so
        // no message can slip in after they have removed the window's messages.
        if (closed_ || (window != nullptr && !window->alive.load(std::memory_order_relaxed))) {
            return false;
        }
        try {
            posted_.push_back(message);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // Writers hold mutex_, so a plain load and store lose no count. The release pairs with the
        // acquire load in spinOnce, which only tests for a change, so wrapping does no harm.
        arrivals_.store(arrivals_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        wakeOwner = takeWakeDuty();
    }
    if (wakeOwner) {
        wake();
    }
    return true;
}

bool ThreadQueue::post(const Message& message) {
    return enqueuePosted(nullptr, message);
}

bool ThreadQueue::postToWindow(const Window& window, const Message& message) {
    return enqueuePosted(&window, message);
}

// The records are linked through their own next field, so queuing allocates nothing, but a record
// must stay valid until it is completed. Appending at the tail while nextStep takes from the head
// keeps the order of sending.
bool ThreadQueue::queueSent(SentMessage* sent) {
    bool wakeOwner = false;
    {
        PlainLock lock(mutex_);
        if (closed_ || !sent->window()->alive.load(std::memory_order_relaxed)) {
            return false;
        }
        sent->next = nullptr;
        if (sentTail_ != nullptr) {
            sentTail_->next = sent;
        } else {
            sentHead_ = sent;
        }
        sentTail_ = sent;
        arrivals_.store(arrivals_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        wakeOwner = takeWakeDuty();
    }
    if (wakeOwner) {
        wake();
    }
    return true;
}

// The list must already be unlinked from the queue, because it is walked without the lock.
void ThreadQueue::completeAll(SentMessage* list, intptr_t result) {
    while (list != nullptr) {
        SentMessage* next = list->next;  // read before completion frees the sender
        list->complete(result);
        list = next;
    }
}

bool ThreadQueue::dropWindow(WindowHandle handle) {
    std::shared_ptr<Window> window;  // released after the lock, with the procedure
    SentMessage* released = nullptr;
    {
        PlainLock lock(mutex_);
        auto it = windows_.find(handle);
        if (it == windows_.end()) {
            return false;
        }
        window = std::move(it->second);
        windows_.erase(it);
        // The release pairs with the acquire in runSent, which checks alive without the lock: a
        // sent message taken off the list before this drop is then answered with 0 instead of
        // reaching the procedure. A procedure already running is not waited for.
        window->alive.store(false, std::memory_order_release);
        posted_.erase(std::remove_if(posted_.begin(), posted_.end(),
                                     [handle](const Message& m) { return m.window == handle; }),
                      posted_.end());
        // Splits the sent list in one pass. With A1, B1, A2 queued and A dropped, kept holds B1
        // and released holds A2, A1: the remaining messages keep their order, the released ones
        // are reversed.
        SentMessage* kept = nullptr;
        SentMessage* keptTail = nullptr;
        for (SentMessage* sent = sentHead_; sent != nullptr;) {
            SentMessage* next = sent->next;
            if (sent->window() == window.get()) {
                sent->next = released;
                released = sent;
            } else {
                sent->next = nullptr;
                (keptTail != nullptr ? keptTail->next : kept) = sent;
                keptTail = sent;
            }
            sent = next;
        }
        sentHead_ = kept;
        sentTail_ = keptTail;
        for (auto watch = watches_.begin(); watch != watches_.end();) {
            if (watch->second.window == handle) {
                epoll_ctl(epollFd_, EPOLL_CTL_DEL, watch->first, nullptr);
                // Entries not yet delivered become -1, which takeReady skips, so readyNext_ stays
                // valid. Left in place, an old entry could be reported for another window that
                // starts watching the same descriptor number.
                std::replace(ready_.begin() + static_cast<std::ptrdiff_t>(readyNext_), ready_.end(),
                             watch->first, -1);
                watch = watches_.erase(watch);
            } else {
                ++watch;
            }
        }
        timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                     [handle](const Timer& t) { return t.window == handle; }),
                      timers_.end());
    }
    // The senders are released only after the lock, when nothing in the queue points to their
    // records any more.
    completeAll(released, 0);
    return true;
}

std::vector<WindowHandle> ThreadQueue::shutDown() {
    // Declared outside the locked block, so the last references to windows, and whatever their
    // destruction runs, go away after mutex_ is released.
    std::unordered_map<WindowHandle, std::shared_ptr<Window>> windows;
    std::vector<WindowHandle> handles;
    SentMessage* released = nullptr;
    {
        PlainLock lock(mutex_);
        closed_ = true;
        windows.swap(windows_);
        for (auto& entry : windows) {
            entry.second->alive.store(false, std::memory_order_release);
            handles.push_back(entry.first);
        }
        released = sentHead_;
        sentHead_ = sentTail_ = nullptr;
        posted_.clear();
        for (const auto& watch : watches_) {
            epoll_ctl(epollFd_, EPOLL_CTL_DEL, watch.first, nullptr);
        }
        watches_.clear();
        timers_.clear();
        ready_.clear();
        readyNext_ = 0;
    }
    completeAll(released, 0);
    return handles;
}

void ThreadQueue::claim() {
    claimed_.store(true, std::memory_order_release);
}

bool ThreadQueue::claimed() {
    return claimed_.load(std::memory_order_acquire);
}

// Owner-thread operations: windows and quit ---------------------------------------------

bool ThreadQueue::addWindow(const std::shared_ptr<Window>& window) {
    PlainLock lock(mutex_);
    // A window added after shutDown would never be marked dead by it, so a closed queue refuses.
    if (closed_) {
        return false;
    }
    windows_.emplace(window->handle, window);
    return true;
}

std::shared_ptr<Window> ThreadQueue::ownedWindow(WindowHandle handle) {
    // The caller gets a shared reference, so the window object outlives a dropWindow on another
    // thread, though its alive flag may turn false at any time.
    PlainLock lock(mutex_);
    auto it = windows_.find(handle);
    return it != windows_.end() ? it->second : nullptr;
}

// Needs no wake-up, since the calling owner is not asleep. nextStep reports the quit after sent
// messages but ahead of timers, descriptors and posts, then clears it; two requests before that
// become one, with the later code.
void ThreadQueue::requestQuit(int exitCode) {
    PlainLock lock(mutex_);
    quit_ = true;
    quitCode_ = exitCode;
}

}  // namespace zv::platform
