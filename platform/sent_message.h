// A message sent from one thread to a window of another, and the wait of its
// sender for the result (see ThreadQueue::queueSent).
#pragma once

#include <cstdint>

#include "platform/plain_mutex.h"

namespace zv::platform {

struct Window;

// A message sent from another thread, living on the sender's stack until it is
// completed. The owner runs it inside its retrieval; completion releases the
// sender, after which nobody touches the record again.
class SentMessage {
  public:
    SentMessage(Window* window, uint32_t id, uintptr_t wParam, intptr_t lParam)
        : window_(window), id_(id), wParam_(wParam), lParam_(lParam) {}

    Window* window() const { return window_; }
    uint32_t id() const { return id_; }
    uintptr_t wParam() const { return wParam_; }
    intptr_t lParam() const { return lParam_; }

    void complete(intptr_t result);
    // Blocks the sender until complete() has run; returns the result.
    intptr_t waitForResult();

    SentMessage* next = nullptr;  // link in the owner's queue, under its lock

  private:
    Window* const window_;  // kept alive by the sender's reference
    const uint32_t id_;
    const uintptr_t wParam_;
    const intptr_t lParam_;
    PlainMutex mutex_;
    PlainCondition completed_;
    bool done_ ZV_GUARDED_BY(mutex_) = false;
    intptr_t result_ ZV_GUARDED_BY(mutex_) = 0;
};

}  // namespace zv::platform
