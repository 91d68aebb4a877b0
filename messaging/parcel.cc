/*
 * Turns the result of a send into counters and an accept-or-refuse answer. transmit() counts only
 * datagrams that went out and hands a failure back, which countLost() can book for a parcel
 * already accepted and acceptsBuffer() can judge while a refusal is still possible.
 */
#include "messaging/parcel.h"

#include "messaging/counters.h"
#include "messaging/node.h"

namespace zv::messaging {

SendResult transmit(const Parcel& parcel) {
    const SendResult first = parcel.from->send(parcel.to, parcel.outgoing, parcel.wait);
    if (first != SendResult::kSent) {
        return first;
    }
    count(Counter::kSent);
    // A failed second copy is neither counted nor returned: the first has been sent, so the parcel
    // is not lost.
    if (parcel.duplicate &&
        parcel.from->send(parcel.to, parcel.outgoing, parcel.wait) == SendResult::kSent) {
        count(Counter::kSent);
        count(Counter::kFaultDuplicated);
    }
    return first;
}

void countLost(SendResult result) {
    switch (result) {
        case SendResult::kSent:
            break;
        case SendResult::kQueueFull:
            count(Counter::kLostQueueFull);
            break;
        case SendResult::kNoSuchNode:
        case SendResult::kSenderClosed:
        case SendResult::kFailed:
            count(Counter::kLostNodeGone);
            break;
    }
}

bool acceptsBuffer(SendResult result, Counter refusedAddressee) {
    switch (result) {
        case SendResult::kSent:
            return true;
        case SendResult::kQueueFull:
            count(Counter::kLostQueueFull);
            return true;
        case SendResult::kNoSuchNode:
            count(refusedAddressee);
            return false;
        case SendResult::kSenderClosed:
            count(Counter::kRefusedSender);
            return false;
        // Refused without touching a counter, whereas countLost() books the same result as
        // kLostNodeGone.
        case SendResult::kFailed:
            return false;
    }
    return false;
}

}  // namespace zv::messaging
