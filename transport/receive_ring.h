// The receive ring: the 100 slots in which received packets wait, under their
// sequence numbers, until ZVReceive hands them to the host in number order.
//
// Plain data, guarded as a whole by TransportState::ringLock (the ring, its
// count and receiveSequence). A slot's buffer is kept when the slot is freed
// and reused, grown only for a larger item, so a steady flow of packets
// allocates nothing; buffers live as long as the ring.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zv::transport {

inline constexpr size_t RING_SLOTS = 100;

enum SlotState : uint16_t {
    SLOT_FREE = 0,     // holds no item (its buffer may be kept for reuse)
    SLOT_FILLING = 1,  // being filled; exists only within one hold of ringLock
    SLOT_FULL = 2,     // holds an item waiting for ZVReceive
};

struct RingSlot {
    uint32_t sequence = 0;            // number of the item held; 0 while free
    uint32_t length = 0;              // length of the item last stored; 0 without buffer
    std::unique_ptr<uint8_t[]> data;  // the slot's buffer, at least length bytes
    uint16_t state = SLOT_FREE;
};

// Slots are numbered 1 to 100: slots[0] is slot 1. Searches go from slot 1 up.
struct ReceiveRing {
    std::array<RingSlot, RING_SLOTS> slots;
};

}  // namespace zv::transport
