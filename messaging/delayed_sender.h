// Sends parcels later, for the delay and reorder faults. Thread-safe.
//
// A delayed parcel goes out from a worker thread (started with the first
// delayed parcel) once its delay has passed; parcels due at the same moment
// keep their order. A held-back parcel goes out right after the next parcel
// that is sent at once (releaseHeld, called by the sender on its own thread),
// so it arrives behind it, or at the latest after kReorderHoldMs from the
// worker. A parcel whose sender or addressee has gone by then is counted as
// lost. Parcels still waiting when the process ends are not sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "messaging/lock.h"
#include "messaging/parcel.h"

namespace zv::messaging {

class DelayedSender {
  public:
    DelayedSender() = default;
    ~DelayedSender();
    DelayedSender(const DelayedSender&) = delete;
    DelayedSender& operator=(const DelayedSender&) = delete;

    void sendLater(Parcel parcel, uint32_t delayMs) ZV_EXCLUDES(lock_);
    void holdBack(Parcel parcel) ZV_EXCLUDES(lock_);
    // Sends every held-back parcel now, on the calling thread, in the order
    // they were held.
    void releaseHeld() ZV_EXCLUDES(lock_);

  private:
    using Clock = std::chrono::steady_clock;

    void startWorker() ZV_REQUIRES(lock_);
    void run() ZV_EXCLUDES(lock_);

    Lock lock_;
    std::condition_variable_any wake_;
    std::multimap<Clock::time_point, Parcel> delayed_ ZV_GUARDED_BY(lock_);
    std::deque<std::pair<Clock::time_point, Parcel>> held_ ZV_GUARDED_BY(lock_);
    bool stopping_ ZV_GUARDED_BY(lock_) = false;
    bool started_ ZV_GUARDED_BY(lock_) = false;
    std::thread worker_;
};

}  // namespace zv::messaging
