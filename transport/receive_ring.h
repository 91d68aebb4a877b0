// The receive ring: the 100 slots in which received packets wait, under their
// sequence numbers, until ZVReceive hands them to the host in number order.
//
// Plain data, guarded as a whole by TransportState::ringLock (the ring, its
// count, its byte count and receiveSequence). An item waits either in the
// received request buffer it came in (a held buffer: the request handler
// lends the ring the buffer, and the items stay where they lie, uncopied) or
// in a copy in its slot's own buffer. A held buffer counts whole in the
// ring's bytes while any item waits in it and is released when its last item
// is delivered; an item whose buffer does not fit the budget whole is copied.
// A slot's own buffer of up to RING_KEPT_BUFFER_BYTES is kept when the slot
// is freed and reused, grown only for a larger item, so a steady flow of
// packets allocates nothing; a larger buffer is released when its item is
// delivered.
//
// Sequence numbers are 32-bit and wrap: every comparison of two numbers goes
// through sequenceDistance (serial-number arithmetic), never through < or >.
// The ring stores only numbers within RING_SLOTS of receiveSequence, and the
// bytes of the items it holds stay within the connection's ringByteBudget
// (the item numbered receiveSequence, which the host needs next, excepted).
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

#include "ipc/buffer_allocation.h"

namespace zv::transport {

class TransportState;

inline constexpr size_t RING_SLOTS = 100;
// A freed slot keeps a buffer of at most this many bytes for the next item.
inline constexpr uint32_t RING_KEPT_BUFFER_BYTES = 65536;
// The default of TransportState::ringByteBudget: bytes of stored items not yet
// delivered (ZORVIK_RING_BUDGET sets another, docs/environment.md).
inline constexpr uint32_t DEFAULT_RING_BYTE_BUDGET = 32u * 1024u * 1024u;
// The smallest budget a setting may give.
inline constexpr uint32_t MIN_RING_BYTE_BUDGET = 65536;
// How long the request handler waits for a slot at a time before it looks
// again.
inline constexpr uint32_t RING_SPACE_WAIT_MS = 2000;

enum SlotState : uint16_t {
    SLOT_FREE = 0,     // holds no item (its buffer may be kept for reuse)
    SLOT_FILLING = 1,  // being filled; exists only within one hold of ringLock
    SLOT_FULL = 2,     // holds an item waiting for ZVReceive
};

struct RingSlot {
    uint32_t sequence = 0;  // number of the item held (any value, 0 too, once wrapped)
    // Length of the item held, or of the one last copied into data (0 without
    // buffer).
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> data;  // the slot's own buffer, capacity bytes
    uint16_t state = SLOT_FREE;
    // Bytes the buffer holds (at least length for a copied item). Kept beside
    // length so that a smaller item in between does not make the next larger
    // one reallocate.
    uint32_t capacity = 0;
    // A full slot whose item waits in a held buffer: where the item lies, and
    // which entry of ReceiveRing::held holds it. Null for a copied item.
    const uint8_t* heldItem = nullptr;
    uint16_t heldIndex = 0;
};

// What a held request buffer counts in ringBytes: what its memory may hold.
// The messaging library hands a received buffer over in a block of at most
// twice its totalLength and at least 4 KiB (pooled size classes), so that
// is what the budget is charged, not only the bytes it states.
inline uint64_t heldBufferCharge(uint32_t totalLength) {
    const uint64_t twice = 2 * uint64_t{totalLength};
    return twice < 4096 ? 4096 : twice;
}

// A received request buffer whose items wait in the ring where they lie.
struct HeldBuffer {
    ipc::MessageBufferPtr buffer;  // null: the entry is free
    uint64_t bytes = 0;            // heldBufferCharge of it, in ringBytes while items > 0
    uint32_t items = 0;            // full slots whose item lies in it
    bool lent = false;             // the request handler still reads its items
};

// Slots are numbered 1 to 100: slots[0] is slot 1. Searches go from slot 1 up.
// Every held buffer has a full slot or is lent, so 100 slots and the one
// buffer a handler lends at a time fit the held entries.
struct ReceiveRing {
    std::array<RingSlot, RING_SLOTS> slots;
    std::array<HeldBuffer, RING_SLOTS + 1> held;
};

// No held buffer: the items of the request are copied.
inline constexpr int NO_HELD_BUFFER = -1;

// Numbers -------------------------------------------------------------------------

// How far `number` lies ahead of `from` in serial-number arithmetic: 0 to
// 2^31 - 1 for numbers at or ahead of from, negative for numbers behind it.
// Exactly 2^31 apart counts as behind. Correct across the wrap at 2^32.
inline int32_t sequenceDistance(uint32_t number, uint32_t from) {
    const uint32_t ahead = number - from;  // modulo 2^32
    return ahead < 0x80000000u ? static_cast<int32_t>(ahead)
                               : static_cast<int32_t>(static_cast<int64_t>(ahead) - 0x100000000LL);
}

// Whether a request numbered `sequence` is the partner's first request of the
// connection: it carries the option item, and on the answering side it asks
// for consent. That is the number the receive counter started from
// (TransportState::receiveStart, 1 unless a test set another), as long as the
// counter has not since gone 2^31 or more beyond it; after that the number
// is an ordinary one of a later round. Takes ringLock.
bool isFirstRequest(TransportState& state, uint32_t sequence);

// Whether the host has taken at least one packet of the connection. No lock.
bool hostHasTakenPacket(const TransportState& state);

// Storing ------------------------------------------------------------------------

enum class StoreResult {
    kStored,      // the item now waits in a slot
    kSkipped,     // delivered already (behind receiveSequence) or held by a full slot
    kNoMemory,    // no buffer could be provided; the item is not stored
    kClosed,      // closed was set while the handler waited; the item is not stored
    kOutOfReach,  // RING_SLOTS or more ahead of receiveSequence; not stored
    kOverBudget,  // would pass ringByteBudget while the next packet is missing; not stored
};

// Lends the ring the received request buffer the items that follow come
// from (storeRingItem with the index given back), until returnRingBuffer:
// they wait in it rather than being copied. The ring takes the buffer and
// gives its entry's index; NO_HELD_BUFFER when every entry is in use, and
// then *buffer is left with the caller. Any thread (the request handler).
// REQUIRES: neither ringLock nor sendLock held.
int lendRingBuffer(TransportState& state, ipc::MessageBufferPtr* buffer);
// The handler reads no more items from the lent buffer: it is released now
// unless items wait in it (then with the last of them).
void returnRingBuffer(TransportState& state, int index);

// Stores item `number` (length bytes at bytes) in the first free slot, under
// ringLock; sets dataEvent once it is stored and the lock is released. With
// `lent` the index of a lent buffer holding the bytes, the item waits there
// uncopied when the ring's bytes with that whole buffer counted stay within
// ringByteBudget (its first item charges heldBufferCharge of the buffer, the others
// nothing); otherwise it is copied under the rules below. In order:
// - behind receiveSequence (delivered already) or held by a full slot: kSkipped;
// - ring full: waits (below) and looks again;
// - fewer than RING_SLOTS ahead of receiveSequence and, unless it is the
//   number receiveSequence itself, its length keeps the bytes held
//   (ringBytes) within ringByteBudget: stored;
// - otherwise, while the packet numbered receiveSequence is held and the item
//   is fewer than 2 * RING_SLOTS ahead, waits (the host's takes make room and
//   bring it into reach) and looks again; else kOutOfReach (RING_SLOTS or
//   more ahead) or kOverBudget: nothing the host could take would help.
// A wait is for ringSpaceEvent, RING_SPACE_WAIT_MS at a time and holding no
// lock, until closed is set (kClosed) or a look decides otherwise. Every full
// ring holds the packet numbered receiveSequence, so each wait ends when the
// host takes packets. Runs on the service thread (the request handler).
// REQUIRES: neither ringLock nor sendLock held.
StoreResult storeRingItem(TransportState& state, uint32_t number, const uint8_t* bytes,
                          uint32_t length, int lent = NO_HELD_BUFFER);

// Holds back the dataEvent of the stores that follow, until releaseDataEvent:
// the request handler sends the reply of a request of several items before
// the host is woken, so that the partner's next request is on its way while
// the host takes the packets (and, on one CPU, the woken host does not run
// ahead of the reply). A wait for ring space sets the event first, as the
// host's takes are what it waits for. Runs on the service thread.
// REQUIRES: neither ringLock nor sendLock held.
void holdDataEvent(TransportState& state);
// Sets dataEvent if a store came since holdDataEvent, and stops holding it.
void releaseDataEvent(TransportState& state);

// Taking out ----------------------------------------------------------------------

struct TakeResult {
    enum Kind {
        kDelivered,   // the packet is in the buffer; receiveSequence has advanced
        kTooLarge,    // the packet (its expanded length) exceeds the capacity; it stays
        kBadPacket,   // a compressed packet failed to expand, or expanded to another
                      // length than its header states; it stays
        kNotArrived,  // no full slot holds receiveSequence; dataEvent has been reset
    };
    Kind kind = kNotArrived;
    uint32_t packetLength = 0;  // kDelivered: bytes written to the buffer
    uint32_t slotLength = 0;    // kDelivered: the length the slot held (compressed or not)
    uint32_t nextSequence = 0;  // kDelivered: receiveSequence after the delivery
};

// One pass of ZVReceive, all under ringLock: looks for the packet numbered
// receiveSequence and, when it is there and fits capacity, copies or expands
// it (decoder bounded by capacity) into buffer, frees its slot and, once the
// lock is released, sets ringSpaceEvent. A compressed packet is delivered only when it expands to
// exactly the length its header states; otherwise kBadPacket, and the buffer
// holds nothing of any earlier packet (the bytes the expansion did not write
// up to the stated length are zeroed). When it is not there, resets dataEvent before the lock is
// released, so no item stored afterwards is missed. Any host thread.
TakeResult takeNextPacket(TransportState& state, uint8_t* buffer, uint32_t capacity);

// Test seams ----------------------------------------------------------------------

// The allocation of slot buffers; nullptr restores new (nothrow). Tests make
// it fail to reach the out-of-memory path. Not for production code.
using RingBufferAllocator = uint8_t* (*)(size_t size);
void setRingBufferAllocatorForTesting(RingBufferAllocator allocator);

// false makes storeRingItem copy every item, lent buffer or not (true, the
// default, restores holding them), so that a test reaches the copying path
// through a node. Not for production code.
void setRingHoldsBuffersForTesting(bool holds);

// Called by storeRingItem right before each wait for ring space, with no lock
// held; nullptr removes it. Lets a test see that the handler waits. Not for
// production code.
void setRingSpaceWaitHookForTesting(std::function<void()> hook);

}  // namespace zv::transport
