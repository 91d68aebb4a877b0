/*
 * Passes a result to the blocked sender; signalling under the lock keeps the sender's record alive
 * during the signal.
 */
#include "platform/sent_message.h"

namespace zv::platform {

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

}  // namespace zv::platform
