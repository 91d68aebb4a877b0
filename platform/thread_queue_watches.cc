// Watched descriptors and window timers of a thread queue (owner thread
// only), and the timer descriptor that wakes the owner for the next timer.
// Retrieval (thread_queue_retrieval.cc) turns them into messages.
#include "platform/thread_queue.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>

#include <algorithm>

namespace zv::platform {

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

bool ThreadQueue::armTimer(uint64_t dueMs) {
    if (timerFd_ < 0) {
        return false;
    }
    if (dueMs == armedDueMs_) {
        return true;  // armed for it already, or disarmed with no timer left
    }
    // A one-shot expiry at the due time on the monotonic clock (monotonicMs
    // counts on it too, so the timer is due when it fires). A timer killed
    // after its expiry was armed wakes the owner once for nothing.
    itimerspec when{};
    if (dueMs != kNoDeadline) {
        when.it_value.tv_sec = static_cast<time_t>(dueMs / 1000u);
        when.it_value.tv_nsec = static_cast<long>(dueMs % 1000u) * 1000000L;
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) {
            when.it_value.tv_nsec = 1;  // all zero would disarm it
        }
    }
    if (timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &when, nullptr) != 0) {
        armedDueMs_ = kArmUnknown;
        return false;
    }
    armedDueMs_ = dueMs;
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

}  // namespace zv::platform
