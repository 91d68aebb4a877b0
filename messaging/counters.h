// The process-wide counters behind WzvGetCounters. Thread-safe (atomics).
#pragma once

#include <atomic>
#include <cstdint>

#include "messaging/wzvipc32_counters.h"

namespace zv::messaging {

// In the order of the fields of WzvCounters.
enum class Counter {
    kSent,
    kRefusedMalformed,
    kRefusedSender,
    kRefusedAddressee,
    kRefusedOtherSystem,
    kRefusedTooLarge,
    kLostQueueFull,
    kLostNodeGone,
    kFaultDropped,
    kFaultDuplicated,
    kFaultReordered,
    kFaultDelayed,
    kDelivered,
    kDroppedMalformed,
    kDroppedForged,
    kDroppedForeignUser,
    kTicks,
    kLostQueueFullAtOnce,
    kLostNoRouter,
    kLentAccepted,
    kLentCopied,
    kCount
};

void count(Counter counter);
void readCounters(WzvCounters* counters);

}  // namespace zv::messaging
