// The receive ring's algorithms: storing an item under its number, with the
// wait for ring space, and taking out the next packet in number order.
#include "transport/receive_ring.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "compression/compressed_packet.h"
#include "ipc/message_buffer.h"
#include "transport/transport_state.h"

namespace zv::transport {
namespace {

uint8_t* allocateWithNew(size_t size) {
    return new (std::nothrow) uint8_t[size];
}

std::atomic<RingBufferAllocator> ringAllocator{allocateWithNew};
std::atomic<bool> ringHoldsBuffers{true};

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

// The slot holding the packet the host takes next, or nullptr.
RingSlot* nextPacketSlot(TransportState& state) ZV_REQUIRES(state.ringLock) {
    return fullSlotHolding(state.ring, state.receiveSequence.load());
}

// What storeLocked must do with an item at `ahead` numbers beyond
// receiveSequence, given the ring as it is now.
enum class Admission { kStore, kWait, kOutOfReach, kOverBudget };

Admission admission(TransportState& state, int32_t ahead, uint32_t length)
    ZV_REQUIRES(state.ringLock) {
    constexpr int32_t kSlots = static_cast<int32_t>(RING_SLOTS);
    if (state.ringCount >= kSlots) {
        // Only numbers within reach are stored, so a full ring holds the
        // next packet: the host's next take frees a slot.
        return Admission::kWait;
    }
    // The next packet itself is always taken, or nothing could move.
    const bool withinBudget = ahead == 0 || state.ringBytes + length <= state.ringByteBudget.load();
    if (ahead < kSlots && withinBudget) {
        return Admission::kStore;
    }
    // Not now. While the host can take the next packet, its takes make room
    // and bring a number close ahead into reach: wait for them. Otherwise
    // nothing here would change, and the sender's resend tries again. A
    // sender waits for each request's reply before it sends more, so an
    // honest one is never refused while the ring has room.
    if (nextPacketSlot(state) != nullptr && ahead < 2 * kSlots) {
        return Admission::kWait;
    }
    return ahead >= kSlots ? Admission::kOutOfReach : Admission::kOverBudget;
}

// Whether the item may wait uncopied in the lent buffer `lent`: there is a
// slot, it is within reach, and the ring's bytes stay within the budget with
// the whole buffer counted as heldBufferCharge (once, with its first item).
bool fitsHeld(TransportState& state, int lent, int32_t ahead) ZV_REQUIRES(state.ringLock) {
    if (lent == NO_HELD_BUFFER || !ringHoldsBuffers.load(std::memory_order_relaxed) ||
        state.ringCount >= static_cast<int32_t>(RING_SLOTS) ||
        ahead >= static_cast<int32_t>(RING_SLOTS)) {
        return false;
    }
    const HeldBuffer& held = state.ring.held[static_cast<size_t>(lent)];
    return held.items > 0 || state.ringBytes + held.bytes <= state.ringByteBudget.load();
}

// The item is in a full slot now: counted, and the host to be woken (or the
// event owed while it is held back).
void markStored(TransportState& state, RingSlot& slot, bool* wakeHost) ZV_REQUIRES(state.ringLock) {
    ++state.ringCount;
    slot.state = SLOT_FULL;
    if (state.dataEventHeld) {
        state.dataEventOwed = true;
    } else {
        *wakeHost = true;
    }
}

// storeRingItem with ringLock held; the lock is released only while it waits.
// *wakeHost: the caller sets dataEvent once it has released ringLock (a host
// woken while the lock is still held would only block on it).
StoreResult storeLocked(TransportState& state, uint32_t number, const uint8_t* bytes,
                        uint32_t length, int lent, bool* wakeHost) ZV_REQUIRES(state.ringLock) {
    bool held = false;
    for (;;) {
        // Tested again after every wait, so ZVReceive cannot move
        // receiveSequence past the number between this test and the store.
        const int32_t ahead = sequenceDistance(number, state.receiveSequence.load());
        if (ahead < 0) {
            return StoreResult::kSkipped;  // handed to the host already
        }
        if (fullSlotHolding(state.ring, number) != nullptr) {
            return StoreResult::kSkipped;  // a resent copy of an item still waiting
        }
        if (fitsHeld(state, lent, ahead)) {
            held = true;
            break;
        }
        const Admission decided = admission(state, ahead, length);
        if (decided == Admission::kOutOfReach) {
            return StoreResult::kOutOfReach;
        }
        if (decided == Admission::kOverBudget) {
            return StoreResult::kOverBudget;
        }
        if (decided == Admission::kStore) {
            break;
        }
        // The host may be asleep with the items stored so far; it is woken
        // once the lock is released, as it needs the lock to take them.
        const bool owed = state.dataEventOwed;
        state.dataEventOwed = false;
        state.ringSpaceEvent.reset();
        // closed is looked at after the reset: ZVClose sets it before it sets
        // the event, so either this sees it or the wait below is woken.
        if (state.closed.load() != 0) {
            *wakeHost = *wakeHost || owed;
            return StoreResult::kClosed;
        }
        state.ringLock.unlock();
        if (owed) {
            state.dataEvent.set();
        }
        runWaitHook();
        state.ringSpaceEvent.waitFor(RING_SPACE_WAIT_MS);
        state.ringLock.lock();
    }
    // There is a free slot: ringCount is below 100 and SLOT_FILLING exists
    // only inside this function.
    RingSlot& slot = *firstFreeSlot(state.ring);
    slot.state = SLOT_FILLING;
    slot.sequence = number;
    if (held) {
        HeldBuffer& buffer = state.ring.held[static_cast<size_t>(lent)];
        if (buffer.items++ == 0) {
            state.ringBytes += buffer.bytes;
        }
        slot.heldItem = bytes;
        slot.heldIndex = static_cast<uint16_t>(lent);
        slot.length = length;
        markStored(state, slot, wakeHost);
        return StoreResult::kStored;
    }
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
    state.ringBytes += length;
    markStored(state, slot, wakeHost);
    return StoreResult::kStored;
}

// Frees the slot of the packet just delivered. A large buffer goes back to
// the allocator rather than being kept: kept buffers stay small, so what the
// ring pins is bounded by its budget, not by the largest item ever seen. A
// held buffer whose last item this was moves to *released, to be freed once
// ringLock is released.
void freeDeliveredSlot(TransportState& state, RingSlot& slot, ipc::MessageBufferPtr* released)
    ZV_REQUIRES(state.ringLock) {
    const uint32_t wanted = state.receiveSequence.load();
    state.receiveSequence.store(wanted + 1);
    if (static_cast<uint32_t>(wanted + 1 - state.receiveStart.load()) >= 0x80000000u) {
        state.receiveLapped.store(1);
    }
    --state.ringCount;
    if (slot.heldItem != nullptr) {
        HeldBuffer& held = state.ring.held[slot.heldIndex];
        if (--held.items == 0) {
            state.ringBytes -= held.bytes;
            if (!held.lent) {
                *released = std::move(held.buffer);
                held.bytes = 0;
            }
        }
        slot.heldItem = nullptr;
        slot.heldIndex = 0;
        slot.length = 0;  // the slot's own buffer holds nothing of it
    } else {
        state.ringBytes -= slot.length;
    }
    slot.state = SLOT_FREE;
    slot.sequence = 0;  // length and buffer stay for the next item
    if (slot.capacity > RING_KEPT_BUFFER_BYTES) {
        slot.data.reset();
        slot.capacity = 0;
        slot.length = 0;
    }
}

// Expands the compressed item into buffer. True only when the expansion
// succeeded with exactly the length the header states. On false, the part
// of buffer up to that length that the expansion did not write is zeroed,
// so no earlier packet's bytes remain there.
bool expandCompressed(TransportState& state, const uint8_t* item, uint32_t itemLength,
                      uint8_t* buffer, uint32_t capacity) ZV_REQUIRES(state.ringLock) {
    const uint32_t stated = compression::compressedPacketLength(item);
    const uint32_t header = compression::COMPRESSED_PACKET_HEADER;
    uint32_t written = 0;
    const bool expanded = state.decoder.decode(item + header, itemLength - header, buffer, capacity,
                                               &written) == compression::LZW_OK;
    if (expanded && written == stated) {
        return true;
    }
    const uint32_t end = std::min(stated, capacity);
    if (written < end) {
        std::memset(buffer + written, 0, end - written);
    }
    return false;
}

// takeNextPacket's pass under ringLock. A held buffer emptied by it moves to
// *released, which the caller frees after the lock.
TakeResult takeLocked(TransportState& state, uint8_t* buffer, uint32_t capacity,
                      ipc::MessageBufferPtr* released) {
    TakeResult result;
    platform::MutexLock hold(state.ringLock);
    RingSlot* slot = nextPacketSlot(state);
    if (slot == nullptr) {
        state.dataEvent.reset();
        result.kind = TakeResult::kNotArrived;
        return result;
    }
    const uint8_t* item = slot->heldItem != nullptr ? slot->heldItem : slot->data.get();
    uint32_t written = 0;
    if (compression::isCompressedPacket(item, slot->length)) {
        written = compression::compressedPacketLength(item);
        if (written > capacity) {
            result.kind = TakeResult::kTooLarge;  // the decoder has not been touched
            return result;
        }
        if (!expandCompressed(state, item, slot->length, buffer, capacity)) {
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
    result.kind = TakeResult::kDelivered;
    result.packetLength = written;
    result.slotLength = slot->length;
    freeDeliveredSlot(state, *slot, released);
    result.nextSequence = state.receiveSequence.load();
    return result;
}

}  // namespace

bool isFirstRequest(TransportState& state, uint32_t sequence) {
    platform::MutexLock hold(state.ringLock);
    return sequence == state.receiveStart.load() && state.receiveLapped.load() == 0;
}

bool hostHasTakenPacket(const TransportState& state) {
    return state.receiveSequence.load() != state.receiveStart.load() ||
           state.receiveLapped.load() != 0;
}

StoreResult storeRingItem(TransportState& state, uint32_t number, const uint8_t* bytes,
                          uint32_t length, int lent) {
    bool wakeHost = false;
    StoreResult result;
    {
        platform::MutexLock hold(state.ringLock);
        result = storeLocked(state, number, bytes, length, lent, &wakeHost);
    }
    // After the release: the host's take needs ringLock. A take that comes in
    // between finds the item already; the set then only makes a later wait
    // look once more.
    if (wakeHost) {
        state.dataEvent.set();
    }
    return result;
}

int lendRingBuffer(TransportState& state, ipc::MessageBufferPtr* buffer) {
    if (!*buffer) {
        return NO_HELD_BUFFER;
    }
    platform::MutexLock hold(state.ringLock);
    for (size_t i = 0; i < state.ring.held.size(); ++i) {
        HeldBuffer& held = state.ring.held[i];
        if (!held.buffer) {
            held.bytes = heldBufferCharge(ipc::statedTotalLength(buffer->get()));
            held.buffer = std::move(*buffer);
            held.items = 0;
            held.lent = true;
            return static_cast<int>(i);
        }
    }
    return NO_HELD_BUFFER;
}

void returnRingBuffer(TransportState& state, int index) {
    if (index == NO_HELD_BUFFER) {
        return;
    }
    ipc::MessageBufferPtr released;  // freed after ringLock is released
    platform::MutexLock hold(state.ringLock);
    HeldBuffer& held = state.ring.held[static_cast<size_t>(index)];
    held.lent = false;
    if (held.items == 0) {
        released = std::move(held.buffer);
        held.bytes = 0;
    }
}

void holdDataEvent(TransportState& state) {
    platform::MutexLock hold(state.ringLock);
    state.dataEventHeld = true;
}

void releaseDataEvent(TransportState& state) {
    bool owed = false;
    {
        platform::MutexLock hold(state.ringLock);
        state.dataEventHeld = false;
        owed = state.dataEventOwed;
        state.dataEventOwed = false;
    }
    if (owed) {
        state.dataEvent.set();
    }
}

TakeResult takeNextPacket(TransportState& state, uint8_t* buffer, uint32_t capacity) {
    ipc::MessageBufferPtr released;  // a held buffer emptied by the take
    TakeResult result = takeLocked(state, buffer, capacity, &released);
    if (result.kind == TakeResult::kDelivered) {
        // A slot was freed. Set after ringLock is released, as a handler
        // waiting for space needs the lock to store; it reset the event under
        // the lock before it looked, so this later set reaches it.
        state.ringSpaceEvent.set();
    }
    return result;
}

void setRingBufferAllocatorForTesting(RingBufferAllocator allocator) {
    ringAllocator.store(allocator != nullptr ? allocator : allocateWithNew);
}

void setRingHoldsBuffersForTesting(bool holds) {
    ringHoldsBuffers.store(holds);
}

void setRingSpaceWaitHookForTesting(std::function<void()> hook) {
    WaitHookSlot& slot = waitHookSlot();
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.hook = std::move(hook);
}

}  // namespace zv::transport
