// The receive ring's algorithms: storing an item under its number, with the
// wait for ring space, and taking out the next packet in number order.
#include "transport/receive_ring.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "compression/compressed_packet.h"
#include "transport/transport_state.h"

namespace zv::transport {
namespace {

uint8_t* allocateWithNew(size_t size) {
    return new (std::nothrow) uint8_t[size];
}

std::atomic<RingBufferAllocator> ringAllocator{allocateWithNew};

// The wait hook is copied out under its own lock, so a test may replace it
// while a handler runs.
struct WaitHookSlot {
    std::mutex lock;
    std::function<void()> hook;
};

WaitHookSlot& waitHookSlot() {
    static WaitHookSlot slot;
    return slot;
}

void runWaitHook() {
    std::function<void()> hook;
    {
        WaitHookSlot& slot = waitHookSlot();
        std::lock_guard<std::mutex> hold(slot.lock);
        hook = slot.hook;
    }
    if (hook) {
        hook();
    }
}

// The slot holding `number` in state SLOT_FULL, or nullptr.
RingSlot* fullSlotHolding(ReceiveRing& ring, uint32_t number) {
    for (RingSlot& slot : ring.slots) {
        if (slot.state == SLOT_FULL && slot.sequence == number) {
            return &slot;
        }
    }
    return nullptr;
}

RingSlot* firstFreeSlot(ReceiveRing& ring) {
    for (RingSlot& slot : ring.slots) {
        if (slot.state == SLOT_FREE) {
            return &slot;
        }
    }
    return nullptr;
}

// Gives the slot a buffer of at least length bytes: the one it has when it is
// large enough, else a new one (the old content does not matter). False when
// none could be had; the slot then has no buffer at all.
bool provideBuffer(RingSlot& slot, uint32_t length) {
    if (slot.data && slot.capacity >= length) {
        return true;
    }
    slot.data.reset();
    slot.capacity = 0;
    uint8_t* block = ringAllocator.load()(length);
    if (block == nullptr) {
        return false;
    }
    slot.data.reset(block);
    slot.capacity = length;
    return true;
}

// storeRingItem with ringLock held; the lock is released only while it waits.
StoreResult storeLocked(TransportState& state, uint32_t number, const uint8_t* bytes,
                        uint32_t length) ZV_REQUIRES(state.ringLock) {
    for (;;) {
        // Tested again after every wait, so ZVReceive cannot move
        // receiveSequence past the number between this test and the store.
        if (number < state.receiveSequence.load()) {
            return StoreResult::kSkipped;  // handed to the host already
        }
        if (fullSlotHolding(state.ring, number) != nullptr) {
            return StoreResult::kSkipped;  // a resent copy of an item still waiting
        }
        if (state.ringCount < static_cast<int32_t>(RING_SLOTS)) {
            break;
        }
        state.ringSpaceEvent.reset();
        // closed is looked at after the reset: ZVClose sets it before it sets
        // the event, so either this sees it or the wait below is woken.
        if (state.closed.load() != 0) {
            return StoreResult::kClosed;
        }
        state.ringLock.unlock();
        runWaitHook();
        state.ringSpaceEvent.waitFor(RING_SPACE_WAIT_MS);
        state.ringLock.lock();
    }
    // There is a free slot: ringCount is below 100 and SLOT_FILLING exists
    // only inside this function.
    RingSlot& slot = *firstFreeSlot(state.ring);
    slot.state = SLOT_FILLING;
    slot.sequence = number;
    if (!provideBuffer(slot, length)) {
        slot.state = SLOT_FREE;
        slot.sequence = 0;
        slot.length = 0;
        return StoreResult::kNoMemory;
    }
    slot.length = length;
    if (length > 0) {
        std::memcpy(slot.data.get(), bytes, length);
    }
    ++state.ringCount;
    slot.state = SLOT_FULL;
    state.dataEvent.set();
    return StoreResult::kStored;
}

}  // namespace

StoreResult storeRingItem(TransportState& state, uint32_t number, const uint8_t* bytes,
                          uint32_t length) {
    platform::MutexLock hold(state.ringLock);
    return storeLocked(state, number, bytes, length);
}

TakeResult takeNextPacket(TransportState& state, uint8_t* buffer, uint32_t capacity) {
    TakeResult result;
    platform::MutexLock hold(state.ringLock);
    const uint32_t wanted = state.receiveSequence.load();
    RingSlot* slot = fullSlotHolding(state.ring, wanted);
    if (slot == nullptr) {
        state.dataEvent.reset();
        result.kind = TakeResult::kNotArrived;
        return result;
    }
    const uint8_t* item = slot->data.get();
    uint32_t written = 0;
    if (compression::isCompressedPacket(item, slot->length)) {
        if (compression::compressedPacketLength(item) > capacity) {
            result.kind = TakeResult::kTooLarge;  // the decoder has not been touched
            return result;
        }
        const uint32_t header = compression::COMPRESSED_PACKET_HEADER;
        if (state.decoder.decode(item + header, slot->length - header, buffer, capacity,
                                 &written) != compression::LZW_OK) {
            result.kind = TakeResult::kBadPacket;
            return result;
        }
    } else {
        if (slot->length > capacity) {
            result.kind = TakeResult::kTooLarge;
            return result;
        }
        if (slot->length > 0) {
            std::memcpy(buffer, item, slot->length);
        }
        written = slot->length;
    }
    state.receiveSequence.store(wanted + 1);
    --state.ringCount;
    slot->state = SLOT_FREE;
    slot->sequence = 0;  // length and buffer stay for the next item
    state.ringSpaceEvent.set();
    result.kind = TakeResult::kDelivered;
    result.packetLength = written;
    result.slotLength = slot->length;
    result.nextSequence = wanted + 1;
    return result;
}

void setRingBufferAllocatorForTesting(RingBufferAllocator allocator) {
    ringAllocator.store(allocator != nullptr ? allocator : allocateWithNew);
}

void setRingSpaceWaitHookForTesting(std::function<void()> hook) {
    WaitHookSlot& slot = waitHookSlot();
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.hook = std::move(hook);
}

}  // namespace zv::transport
