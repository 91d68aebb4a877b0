/*
 * Keeps parcels back and transmits them later. Callers queue parcels under lock_ and wake one
 * worker thread, which moves whatever is due out of both queues and transmits it with the lock
 * released. Held parcels can also leave early through releaseHeld. Whichever thread takes a parcel
 * out of its queue under the lock sends it, so the two paths never send the same one.
 */
#include "messaging/delayed_sender.h"

#include <vector>

#include "messaging/limits.h"

namespace zv::messaging {

DelayedSender::~DelayedSender() {
    {
        // Setting the flag under lock_ keeps the worker from testing it and then missing the
        // wake-up. The join comes after the lock is released, because run needs the lock to
        // finish.
        LockGuard hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void DelayedSender::startWorker() {
    if (!started_) {
        started_ = true;
        worker_ = std::thread([this] { run(); });
    }
}

void DelayedSender::sendLater(Parcel parcel, uint32_t delayMs) {
    {
        LockGuard hold(lock_);
        delayed_.emplace(Clock::now() + std::chrono::milliseconds(delayMs), std::move(parcel));
        startWorker();
    }
    wake_.notify_all();
}

void DelayedSender::holdBack(Parcel parcel) {
    {
        LockGuard hold(lock_);
        // The hold time is constant and the clock is read under the lock, so held_ stays sorted by
        // due time and run needs to look only at its front.
        held_.emplace_back(Clock::now() + std::chrono::milliseconds(kReorderHoldMs),
                           std::move(parcel));
        startWorker();
    }
    wake_.notify_all();
}

void DelayedSender::releaseHeld() {
    std::deque<std::pair<Clock::time_point, Parcel>> due;
    {
        LockGuard hold(lock_);
        due.swap(held_);
    }
    for (auto& entry : due) {
        countLost(transmit(entry.second));
    }
}

void DelayedSender::run() {
    LockGuard hold(lock_);
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        std::vector<Parcel> due;
        while (!delayed_.empty() && delayed_.begin()->first <= now) {
            due.push_back(std::move(delayed_.begin()->second));
            delayed_.erase(delayed_.begin());
        }
        while (!held_.empty() && held_.front().first <= now) {
            due.push_back(std::move(held_.front().second));
            held_.pop_front();
        }
        if (!due.empty()) {
            lock_.unlock();
            for (const Parcel& parcel : due) {
                countLost(transmit(parcel));
            }
            due.clear();
            lock_.lock();
            // While the lock was released the queues or stopping_ may have changed, so everything
            // is checked again before waiting.
            continue;
        }
        Clock::time_point next = Clock::time_point::max();
        if (!delayed_.empty()) {
            next = delayed_.begin()->first;
        }
        if (!held_.empty() && held_.front().first < next) {
            next = held_.front().first;
        }
        if (next == Clock::time_point::max()) {
            wake_.wait(lock_);
        } else {
            wake_.wait_until(lock_, next);
        }
    }
}

}  // namespace zv::messaging
