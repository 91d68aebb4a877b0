#include "messaging/parcel.h"

#include "messaging/counters.h"
#include "messaging/node.h"

namespace zv::messaging {

SendResult transmit(const Parcel& parcel) {
    const SendResult first = parcel.from->send(parcel.to, parcel.outgoing);
    if (first != SendResult::kSent) {
        return first;
    }
    count(Counter::kSent);
    if (parcel.duplicate && parcel.from->send(parcel.to, parcel.outgoing) == SendResult::kSent) {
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

}  // namespace zv::messaging
