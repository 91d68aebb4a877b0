// Retrieval of a thread queue (owner thread only): what comes next (a sent
// message, the quit request, a due timer, a ready descriptor, a posted
// message), running sent messages, and the wait: a bounded spin while traffic
// flows, then the sleep in epoll.
#include "platform/thread_queue.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/window_registry.h"

namespace zv::platform {
namespace {

constexpr unsigned kFairnessStreak = 16;  // posted messages before descriptors get a turn
constexpr int kMaxEvents = 32;
// While spinning, the kernel is asked about descriptors about once a
// microsecond; in between only the queue's own arrival count is watched.
constexpr uint64_t kSpinPollIntervalNs = 1000;

int clampWait(uint64_t ms) {
    return ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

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
                                        int* result, SentMessage** sent, int* waitMs,
                                        int* deadlineWaitMs, uint64_t* timerDueMs,
                                        WaitState* wait) {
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
    *deadlineWaitMs =
        deadlineMs == kNoDeadline ? -1 : clampWait(deadlineMs > now ? deadlineMs - now : 0);
    *timerDueMs = nextTimer;
    if (!wait->spinOver) {
        // Not marked as sleeping: posters leave the eventfd alone while the
        // owner spins, and the spin sees their posts in arrivals_.
        wait->arrivalsSeen = arrivals_.load(std::memory_order_relaxed);
        return Step::kSpin;
    }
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

bool ThreadQueue::pollKernel(int waitMs, bool* anyReady, bool endsSleep) {
    epoll_event events[kMaxEvents];
    const int count = epoll_wait(epollFd_, events, kMaxEvents, waitMs);
    const bool ok = count >= 0 || errno == EINTR;
    PlainLock lock(mutex_);
    if (endsSleep) {
        // Under the same lock as the harvest: posters write the eventfd again
        // from here on.
        sleeping_ = false;
        wakeSent_ = false;
    }
    if (count < 0) {
        return ok;
    }
    ready_.clear();
    readyNext_ = 0;
    for (int i = 0; i < count; ++i) {
        const uint64_t tag = events[i].data.u64;
        if (tag == kTimerTag) {
            // Spent: the next sleep arms it again even for the same due time,
            // so a timer found not yet due when it fired still wakes the owner.
            armedDueMs_ = kArmUnknown;
        } else if (tag != kWakeTag) {
            ready_.push_back(static_cast<int>(tag));
        }
    }
    if (anyReady != nullptr) {
        *anyReady = !ready_.empty();
    }
    return true;
}

bool ThreadQueue::spinOnce(WaitState* wait, int waitMs) {
    if (!wait->waiting) {
        wait->waiting = true;
        const uint32_t budget = waitMs == 0 ? 0 : spin_.nextBudgetNs();
        wait->beganNs = monotonicNs();
        if (budget == 0) {
            wait->spinOver = true;  // sleep at once
            return true;
        }
        wait->spinning = true;
        wait->spinEndNs = wait->beganNs + budget;
        if (waitMs > 0) {
            wait->spinEndNs =
                std::min(wait->spinEndNs, wait->beganNs + static_cast<uint64_t>(waitMs) * 1000000u);
        }
    }
    bool anyReady = false;
    if (!pollKernel(0, &anyReady)) {
        return false;
    }
    if (!anyReady) {
        const uint32_t seen = wait->arrivalsSeen;
        spinUntil(std::min(monotonicNs() + kSpinPollIntervalNs, wait->spinEndNs),
                  [&] { return arrivals_.load(std::memory_order_acquire) != seen; });
    }
    if (monotonicNs() >= wait->spinEndNs) {
        wait->spinOver = true;  // the next look without work sleeps
    }
    return true;
}

void ThreadQueue::endWait(WaitState* wait) {
    if (wait->beganNs != 0) {
        spin_.record(wait->spinning, wait->spinning && !wait->slept, monotonicNs() - wait->beganNs);
    }
    const bool spinOff = spinBudgetNs() == 0;
    *wait = WaitState{};
    wait->spinOver = spinOff;
}

int ThreadQueue::get(Message* message, uint64_t deadlineMs) {
    bool polled = false;
    WaitState wait;
    wait.spinOver = spinBudgetNs() == 0;  // spinning off: straight to the sleep
    for (;;) {
        int result = -1;
        SentMessage* sent = nullptr;
        int waitMs = -1;
        int deadlineWaitMs = -1;
        uint64_t timerDueMs = kNoDeadline;
        Step step;
        {
            PlainLock lock(mutex_);
            step = nextStep(message, deadlineMs, &polled, &result, &sent, &waitMs, &deadlineWaitMs,
                            &timerDueMs, &wait);
        }
        if (step == Step::kReturn || step == Step::kRunSent) {
            if (wait.waiting) {
                endWait(&wait);
            } else {
                spin_.recordImmediate();
            }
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
            case Step::kSpin:
                if (!spinOnce(&wait, waitMs)) {
                    return -1;
                }
                break;
            case Step::kWait: {
                wait.waiting = true;
                wait.slept = true;
                // Timers wake the sleep through the timer descriptor; the
                // wait's own limit is then only the caller's deadline. Should
                // the kernel refuse the timer, the limit covers both.
                const int sleepMs = armTimer(timerDueMs) ? deadlineWaitMs : waitMs;
                const bool ok = pollKernel(sleepMs, nullptr, true);
                polled = true;
                if (!ok) {
                    return -1;
                }
                break;
            }
        }
    }
}

}  // namespace zv::platform
