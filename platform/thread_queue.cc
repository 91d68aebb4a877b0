#include "platform/thread_queue.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>

#include "platform/window_registry.h"

namespace zv::platform {
namespace {

constexpr uint64_t kWakeTag = UINT64_MAX;  // epoll data of the eventfd; descriptors carry their fd
constexpr unsigned kFairnessStreak = 16;   // posted messages before descriptors get a turn
constexpr int kMaxEvents = 32;

int clampWait(uint64_t ms) {
    return ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

// SentMessage ----------------------------------------------------------------------

void SentMessage::complete(intptr_t result) {
    PlainLock lock(mutex_);
    result_ = result;
    done_ = true;
    completed_.signal();
}

intptr_t SentMessage::waitForResult() {
    PlainLock lock(mutex_);
    while (!done_) {
        completed_.wait(mutex_);
    }
    return result_;
}

// ThreadQueue: creation and any-thread operations ---------------------------------------

std::shared_ptr<ThreadQueue> ThreadQueue::create(ThreadId owner) {
    const int epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        return nullptr;
    }
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        close(epollFd);
        return nullptr;
    }
    // Edge-triggered: every write is one new event, so the counter never has to
    // be read back.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET;
    event.data.u64 = kWakeTag;
    if (epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event) != 0) {
        close(wakeFd);
        close(epollFd);
        return nullptr;
    }
    std::shared_ptr<ThreadQueue> queue(new (std::nothrow) ThreadQueue(owner, epollFd, wakeFd));
    if (!queue) {
        close(wakeFd);
        close(epollFd);
    }
    return queue;
}

ThreadQueue::ThreadQueue(ThreadId owner, int epollFd, int wakeFd)
    : owner_(owner), epollFd_(epollFd), wakeFd_(wakeFd) {}

ThreadQueue::~ThreadQueue() {
    close(wakeFd_);
    close(epollFd_);
}

void ThreadQueue::wake() {
    const uint64_t one = 1;
    ssize_t written;
    do {
        written = write(wakeFd_, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
}

bool ThreadQueue::takeWakeDuty() {
    const bool wakeOwner = sleeping_ && !wakeSent_;
    wakeSent_ = wakeSent_ || wakeOwner;
    return wakeOwner;
}

bool ThreadQueue::enqueuePosted(const Window* window, const Message& message) {
    bool wakeOwner = false;
    {
        PlainLock lock(mutex_);
        if (closed_ || (window != nullptr && !window->alive.load(std::memory_order_relaxed))) {
            return false;
        }
        try {
            posted_.push_back(message);
        } catch (const std::bad_alloc&) {
            return false;
        }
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
        wakeOwner = takeWakeDuty();
    }
    if (wakeOwner) {
        wake();
    }
    return true;
}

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
        window->alive.store(false, std::memory_order_release);
        posted_.erase(std::remove_if(posted_.begin(), posted_.end(),
                                     [handle](const Message& m) { return m.window == handle; }),
                      posted_.end());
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
    completeAll(released, 0);
    return true;
}

std::vector<WindowHandle> ThreadQueue::shutDown() {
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

// ThreadQueue: owner-thread operations -------------------------------------------------

bool ThreadQueue::addWindow(const std::shared_ptr<Window>& window) {
    PlainLock lock(mutex_);
    if (closed_) {
        return false;
    }
    windows_.emplace(window->handle, window);
    return true;
}

std::shared_ptr<Window> ThreadQueue::ownedWindow(WindowHandle handle) {
    PlainLock lock(mutex_);
    auto it = windows_.find(handle);
    return it != windows_.end() ? it->second : nullptr;
}

void ThreadQueue::requestQuit(int exitCode) {
    PlainLock lock(mutex_);
    quit_ = true;
    quitCode_ = exitCode;
}

bool ThreadQueue::addWatch(WindowHandle window, int fd, uint32_t messageId) {
    PlainLock lock(mutex_);
    if (closed_ || fd < 0 || watches_.count(fd) != 0) {
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;  // level-triggered: reported while readable
    event.data.u64 = static_cast<uint32_t>(fd);
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
        return false;
    }
    watches_.emplace(fd, Watch{window, messageId});
    return true;
}

bool ThreadQueue::removeWatch(WindowHandle window, int fd) {
    PlainLock lock(mutex_);
    auto it = watches_.find(fd);
    if (it == watches_.end() || it->second.window != window) {
        return false;
    }
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    watches_.erase(it);
    // A readiness noted before the unwatch is not delivered afterwards.
    std::replace(ready_.begin() + static_cast<std::ptrdiff_t>(readyNext_), ready_.end(), fd, -1);
    return true;
}

bool ThreadQueue::setTimer(WindowHandle window, uintptr_t timerId, uint32_t periodMs) {
    const uint32_t period = periodMs == 0 ? 1 : periodMs;
    const uint64_t due = monotonicMs() + period;
    PlainLock lock(mutex_);
    if (closed_) {
        return false;
    }
    for (Timer& timer : timers_) {
        if (timer.window == window && timer.id == timerId) {
            timer.periodMs = period;
            timer.dueMs = due;
            return true;
        }
    }
    timers_.push_back(Timer{window, timerId, period, due});
    return true;
}

bool ThreadQueue::killTimer(WindowHandle window, uintptr_t timerId) {
    PlainLock lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->window == window && it->id == timerId) {
            timers_.erase(it);
            return true;
        }
    }
    return false;
}

bool ThreadQueue::takeReady(Message* message) {
    while (readyNext_ < ready_.size()) {
        const int fd = ready_[readyNext_++];
        auto it = fd >= 0 ? watches_.find(fd) : watches_.end();
        if (it != watches_.end()) {
            *message =
                Message{it->second.window, it->second.messageId, static_cast<uintptr_t>(fd), 0};
            return true;
        }
    }
    return false;
}

ThreadQueue::Step ThreadQueue::nextStep(Message* message, uint64_t deadlineMs, bool* polled,
                                        int* result, SentMessage** sent, int* waitMs) {
    if (sentHead_ != nullptr) {
        *sent = sentHead_;
        sentHead_ = sentHead_->next;
        if (sentHead_ == nullptr) {
            sentTail_ = nullptr;
        }
        return Step::kRunSent;
    }
    if (quit_) {
        quit_ = false;
        *message = Message{kNoWindow, kMsgQuit, static_cast<uintptr_t>(quitCode_), 0};
        *result = 0;
        return Step::kReturn;
    }
    uint64_t now = 0;
    uint64_t nextTimer = kNoDeadline;
    if (!timers_.empty()) {
        // A timer yields at most one message per period, so it cannot starve the rest.
        now = monotonicMs();
        Timer* due = nullptr;
        for (Timer& timer : timers_) {
            if (timer.dueMs <= now && (due == nullptr || timer.dueMs < due->dueMs)) {
                due = &timer;
            }
            nextTimer = std::min(nextTimer, timer.dueMs);
        }
        if (due != nullptr) {
            due->dueMs = now + due->periodMs;  // late ticks are not made up
            *message = Message{due->window, kMsgTimer, due->id, 0};
            *result = 1;
            return Step::kReturn;
        }
    }
    if ((posted_.empty() || postedStreak_ >= kFairnessStreak) && takeReady(message)) {
        postedStreak_ = 0;
        *result = 1;
        return Step::kReturn;
    }
    if (!posted_.empty()) {
        if (postedStreak_ >= kFairnessStreak && !watches_.empty()) {
            return Step::kHarvest;  // a steady stream of posts must not starve descriptors
        }
        *message = posted_.front();
        posted_.pop_front();
        ++postedStreak_;
        *result = 1;
        return Step::kReturn;
    }
    if (now == 0 && deadlineMs != kNoDeadline) {
        now = monotonicMs();
    }
    uint64_t until = std::min(deadlineMs, nextTimer);
    if (deadlineMs != kNoDeadline && now >= deadlineMs) {
        if (!*polled && !watches_.empty()) {
            *polled = true;  // a readable descriptor counts even with no time left
            return Step::kHarvest;
        }
        *result = 2;
        return Step::kReturn;
    }
    *waitMs = until == kNoDeadline ? -1 : clampWait(until > now ? until - now : 0);
    sleeping_ = true;
    return Step::kWait;
}

void ThreadQueue::runSent(SentMessage* sent) {
    Window* window = sent->window();
    intptr_t result = 0;
    if (window->alive.load(std::memory_order_acquire)) {
        try {
            result = window->procedure(window->handle, sent->id(), sent->wParam(), sent->lParam());
        } catch (...) {
            sent->complete(0);  // never leave the sender blocked
            throw;
        }
    }
    sent->complete(result);
}

bool ThreadQueue::pollKernel(int waitMs) {
    epoll_event events[kMaxEvents];
    const int count = epoll_wait(epollFd_, events, kMaxEvents, waitMs);
    if (count < 0) {
        return errno == EINTR;
    }
    PlainLock lock(mutex_);
    ready_.clear();
    readyNext_ = 0;
    for (int i = 0; i < count; ++i) {
        if (events[i].data.u64 != kWakeTag) {
            ready_.push_back(static_cast<int>(events[i].data.u64));
        }
    }
    return true;
}

int ThreadQueue::get(Message* message, uint64_t deadlineMs) {
    bool polled = false;
    for (;;) {
        int result = -1;
        SentMessage* sent = nullptr;
        int waitMs = -1;
        Step step;
        {
            PlainLock lock(mutex_);
            step = nextStep(message, deadlineMs, &polled, &result, &sent, &waitMs);
        }
        switch (step) {
            case Step::kReturn:
                return result;
            case Step::kRunSent:
                runSent(sent);
                break;
            case Step::kHarvest: {
                if (!pollKernel(0)) {
                    return -1;
                }
                PlainLock lock(mutex_);
                if (readyNext_ >= ready_.size()) {
                    postedStreak_ = 0;  // nothing ready: posts go on
                }
                break;
            }
            case Step::kWait: {
                const bool ok = pollKernel(waitMs);
                polled = true;
                {
                    PlainLock lock(mutex_);
                    sleeping_ = false;
                    wakeSent_ = false;
                }
                if (!ok) {
                    return -1;
                }
                break;
            }
        }
    }
}

}  // namespace zv::platform
