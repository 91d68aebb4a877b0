// The receive ring: the 100 slots in which received packets wait, under their
// sequence numbers, until ZVReceive hands them to the host in number order.
//
// Plain data, guarded as a whole by TransportState::ringLock (the ring, its
// count and receiveSequence). A slot's buffer is kept when the slot is freed
// and reused, grown only for a larger item, so a steady flow of packets
// allocates nothing; buffers live as long as the ring.
//
// The algorithms (receive_ring.cc): the request handler stores items with
// storeRingItem on the service thread; ZVReceive takes them out with
// takeNextPacket on host threads (zv_receive.h has the whole receive call).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace zv::transport {

class TransportState;

inline constexpr size_t RING_SLOTS = 100;
// How long the request handler waits for a slot at a time before it looks
// again.
inline constexpr uint32_t RING_SPACE_WAIT_MS = 2000;

enum SlotState : uint16_t {
    SLOT_FREE = 0,     // holds no item (its buffer may be kept for reuse)
    SLOT_FILLING = 1,  // being filled; exists only within one hold of ringLock
    SLOT_FULL = 2,     // holds an item waiting for ZVReceive
};

struct RingSlot {
    uint32_t sequence = 0;            // number of the item held; 0 while free
    uint32_t length = 0;              // length of the item last stored; 0 without buffer
    std::unique_ptr<uint8_t[]> data;  // the slot's buffer, capacity bytes
    uint16_t state = SLOT_FREE;
    // Bytes the buffer holds (at least length). Kept beside length so that a
    // smaller item in between does not make the next larger one reallocate.
    uint32_t capacity = 0;
};

// Slots are numbered 1 to 100: slots[0] is slot 1. Searches go from slot 1 up.
struct ReceiveRing {
    std::array<RingSlot, RING_SLOTS> slots;
};

// Storing ------------------------------------------------------------------------

enum class StoreResult {
    kStored,    // the item now waits in a slot
    kSkipped,   // delivered already (below receiveSequence) or held by a full slot
    kNoMemory,  // no buffer could be provided; the item is not stored
    kClosed,    // closed was set while the ring was full; the item is not stored
};

// Stores item `number` (length bytes at bytes) in the first free slot, under
// ringLock; sets dataEvent once it is stored. While the ring is full it
// waits for ringSpaceEvent, RING_SPACE_WAIT_MS at a time and holding no lock,
// until a slot is free or closed is set. Runs on the service thread (the
// request handler). REQUIRES: neither ringLock nor sendLock held.
StoreResult storeRingItem(TransportState& state, uint32_t number, const uint8_t* bytes,
                          uint32_t length);

// Taking out ----------------------------------------------------------------------

struct TakeResult {
    enum Kind {
        kDelivered,   // the packet is in the buffer; receiveSequence has advanced
        kTooLarge,    // the packet (its expanded length) exceeds the capacity; it stays
        kBadPacket,   // a compressed packet failed to expand; it stays
        kNotArrived,  // no full slot holds receiveSequence; dataEvent has been reset
    };
    Kind kind = kNotArrived;
    uint32_t packetLength = 0;  // kDelivered: bytes written to the buffer
    uint32_t slotLength = 0;    // kDelivered: the length the slot held (compressed or not)
    uint32_t nextSequence = 0;  // kDelivered: receiveSequence after the delivery
};

// One pass of ZVReceive, all under ringLock: looks for the packet numbered
// receiveSequence and, when it is there and fits capacity, copies or expands
// it (decoder bounded by capacity) into buffer, frees its slot and sets
// ringSpaceEvent. When it is not there, resets dataEvent before the lock is
// released, so no item stored afterwards is missed. Any host thread.
TakeResult takeNextPacket(TransportState& state, uint8_t* buffer, uint32_t capacity);

// Test seams ----------------------------------------------------------------------

// The allocation of slot buffers; nullptr restores new (nothrow). Tests make
// it fail to reach the out-of-memory path. Not for production code.
using RingBufferAllocator = uint8_t* (*)(size_t size);
void setRingBufferAllocatorForTesting(RingBufferAllocator allocator);

// Called by storeRingItem right before each wait for ring space, with no lock
// held; nullptr removes it. Lets a test see that the handler waits. Not for
// production code.
void setRingSpaceWaitHookForTesting(std::function<void()> hook);

}  // namespace zv::transport
