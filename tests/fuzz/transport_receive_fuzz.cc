// Drives the receiving end with whatever a partner might send: data requests
// of any numbers, senders and items (compressed-looking ones included) into
// the request handler, interleaved with ZVReceive passes of any capacity.
// The handler and the ring must never touch memory outside their buffers,
// and after every step the ring must be consistent: ringCount equals the full
// slots, no number is held twice, everything held lies within the ring's
// reach ahead of receiveSequence (serial-number arithmetic), ringBytes is the
// sum of the held lengths and stays within the budget plus the next packet,
// freed slots keep only small buffers, and a packet handed out is exactly the
// one stored under its number (a compressed one: of its stated length).
// Requests with bit 7 of their op byte travel as the node receives them: a
// built buffer parsed in place, whose items may then wait in the ring inside
// that buffer; ringBytes counts each such held buffer once, whole (as what
// the messaging library's block of it may hold), every held
// buffer has an item waiting in it, and nothing is lent between steps.
//
// Inputs of odd length start both counters just below the wrap at 2^32, so
// that numbers cross it; the byte budget is small enough to be reached.
//
// Input: records of one op byte, then
//   op % 4 == 0: request (bit 7: through a received buffer): u8 number
//                offset from receiveSequence (as signed),
//                u8 sender (0 to 3), u8 item count (0 to 7), then per item
//                u8 length (bit 7: prefix the compressed-packet marker and a
//                u32 length taken from the next byte) and the bytes;
//   op % 4 == 1: receive: u16 LE capacity;
//   op % 4 == 2: closed toggled;
//   op % 4 == 3: the first request (numbered where the counter started) with
//                an option item of the next 4 bytes.
// A full ring would make the handler wait for the host; here the wait hook
// closes the connection for that request, so the handler answers REPLY_CLOSED.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compression/compressed_packet.h"
#include "ipc/ipc_message.h"
#include "ipc/message_buffer.h"
#include "transport/receive_ring.h"
#include "transport/transport_node.h"

using zv::transport::TransportState;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
};

TransportState* g_state = nullptr;

// Two held request buffers (4 KiB each at least) fit; then items are copied.
constexpr uint32_t kBudget = 9000;

void checkRing(TransportState& state) ZV_NO_THREAD_SAFETY_ANALYSIS {
    int32_t full = 0;
    uint64_t bytes = 0;
    uint32_t nextLength = 0;
    std::map<uint32_t, int> held;
    std::map<uint16_t, uint32_t> itemsInBuffer;
    for (const zv::transport::RingSlot& slot : state.ring.slots) {
        check(slot.state == zv::transport::SLOT_FREE || slot.state == zv::transport::SLOT_FULL);
        if (slot.state == zv::transport::SLOT_FULL && slot.heldItem != nullptr) {
            // The item lies inside a live held buffer.
            check(slot.heldIndex < state.ring.held.size());
            const zv::transport::HeldBuffer& buffer = state.ring.held[slot.heldIndex];
            check(buffer.buffer != nullptr);
            check(slot.heldItem >= buffer.buffer.get() &&
                  uint64_t(slot.heldItem - buffer.buffer.get()) + slot.length <=
                      zv::ipc::statedTotalLength(buffer.buffer.get()));
            ++itemsInBuffer[slot.heldIndex];
        } else {
            check(slot.heldItem == nullptr);
            check(slot.length <= slot.capacity);
        }
        if (slot.state == zv::transport::SLOT_FULL) {
            ++full;
            if (slot.heldItem == nullptr) {
                bytes += slot.length;
                check(slot.data != nullptr);
            }
            check(++held[slot.sequence] == 1);
            const int32_t ahead =
                zv::transport::sequenceDistance(slot.sequence, state.receiveSequence.load());
            check(ahead >= 0 && ahead < static_cast<int32_t>(zv::transport::RING_SLOTS));
            if (ahead == 0 && slot.heldItem == nullptr) {
                nextLength = slot.length;  // a held buffer always fits the budget
            }
        } else {
            check(slot.sequence == 0);
            check(slot.capacity <= zv::transport::RING_KEPT_BUFFER_BYTES);
        }
    }
    for (uint16_t i = 0; i < state.ring.held.size(); ++i) {
        const zv::transport::HeldBuffer& buffer = state.ring.held[i];
        check(!buffer.lent);  // the handler gave it back on every way out
        if (buffer.buffer != nullptr) {
            check(buffer.items > 0 && buffer.items == itemsInBuffer[i]);
            check(buffer.bytes ==
                  zv::transport::heldBufferCharge(zv::ipc::statedTotalLength(buffer.buffer.get())));
            bytes += buffer.bytes;  // once, whole, as what its memory may hold
        } else {
            check(buffer.items == 0 && itemsInBuffer.count(i) == 0);
        }
    }
    check(full == state.ringCount);
    check(bytes == state.ringBytes);
    check(bytes <= uint64_t{kBudget} + nextLength);
}

// The first plain copy stored under each number, as the ring holds it.
void remember(TransportState& state,
              std::map<uint32_t, std::vector<uint8_t>>* stored) ZV_NO_THREAD_SAFETY_ANALYSIS {
    for (const zv::transport::RingSlot& slot : state.ring.slots) {
        if (slot.state != zv::transport::SLOT_FULL) {
            continue;
        }
        const uint8_t* item = slot.heldItem != nullptr ? slot.heldItem : slot.data.get();
        std::vector<uint8_t> bytes(item, item + slot.length);
        auto found = stored->find(slot.sequence);
        if (found == stored->end()) {
            stored->emplace(slot.sequence, std::move(bytes));
        } else {
            check(found->second == bytes);  // a later copy never replaced it
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // No messaging library: the node stays unregistered and no feature flag
    // asks for consent.
    setenv("WZVIPC32_LIBRARY", "/nonexistent/libwzvipc32.so", 1);
    zv::transport::setRingSpaceWaitHookForTesting([] {
        g_state->closed.store(1);
        g_state->ringSpaceEvent.set();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zv::transport::ConnectionSettings settings;
    settings.sequenceStart = size % 2 == 1 ? 0xFFFFFFC0u : 1u;
    auto state = std::make_unique<TransportState>(zv::trace::TraceSettings{}, settings);
    state->ringByteBudget.store(kBudget);
    g_state = state.get();
    state->closed.store(0);
    zv::transport::TransportNode node("SELF", *state);
    const char* const senders[] = {"M::C", "m::c", "X::D", ""};
    std::map<uint32_t, std::vector<uint8_t>> stored;
    Reader in{data, size};
    int steps = 0;
    while (in.more() && ++steps < 400) {
        const uint8_t op = in.byte();
        if (op % 4 == 0 || op % 4 == 3) {
            uint32_t number = state->receiveStart.load();
            if (op % 4 == 0) {
                number = state->receiveSequence.load() + static_cast<int8_t>(in.byte());
            }
            zv::ipc::IpcMessage request(number);
            request.setRemoteName(senders[in.byte() % 4]);
            const int items = op % 4 == 0 ? in.byte() % 8 : 1;
            for (int i = 0; i < items; ++i) {
                const uint8_t head = in.byte();
                std::vector<uint8_t> item;
                if (head & 0x80) {
                    item.resize(zv::compression::COMPRESSED_PACKET_HEADER);
                    zv::compression::writeCompressedPacketHeader(item.data(), in.byte() * 37u);
                }
                for (int k = 0; k < (head & 0x7F) && in.more(); ++k) {
                    item.push_back(in.byte());
                }
                request.addRequestItem(item.data(), static_cast<uint32_t>(item.size()));
            }
            if (op % 4 == 3) {
                uint8_t option[4];
                for (uint8_t& b : option) {
                    b = in.byte();
                }
                request.addRequestItem(option, 4);
            }
            const int32_t wasClosed = state->closed.load();
            int handled = 0;
            zv::ipc::IpcMessage* handledRequest = &request;
            zv::ipc::IpcMessage received(0);
            zv::ipc::MessageBufferPtr buffer;
            if (op % 4 == 0 && (op & 0x80) != 0) {
                // As the node hands it over: parsed in place, the buffer kept.
                request.setLocalName("SELF");
                buffer = request.buildRequest();
            }
            if (buffer) {
                check(received.parseRequestInPlace(buffer.get(),
                                                   zv::ipc::statedTotalLength(buffer.get())) == 1);
                received.keepRequestBuffer(std::move(buffer));
                handledRequest = &received;
            }
            handled = node.onRequest(*handledRequest);
            received.clearRequest();  // what the node does with the message next
            // No reply: an item beyond the ring's reach or its budget.
            check(handled == 1 || handled == zv::ipc::REQUEST_NO_REPLY);
            const zv::ipc::IpcMessage& answered = *handledRequest;
            const int32_t status = answered.status;
            check(status == zv::transport::REPLY_OK || status == zv::transport::REPLY_BUSY ||
                  status == zv::transport::REPLY_CLOSED);
            if (answered.replyCount() != 0) {
                check(answered.replyCount() == 1 && answered.replyItemLength(0) == 4);
                check((zv::ipc::readU32Le(answered.replyItemData(0)) & ~3u) == 0);
            }
            state->closed.store(wasClosed);
            remember(*state, &stored);
        } else if (op % 4 == 1) {
            const uint32_t capacity = in.byte() | static_cast<uint32_t>(in.byte()) << 8;
            std::vector<uint8_t> buffer(capacity);
            const uint32_t before = state->receiveSequence.load();
            const zv::transport::TakeResult taken =
                zv::transport::takeNextPacket(*state, buffer.data(), capacity);
            if (taken.kind == zv::transport::TakeResult::kDelivered) {
                check(taken.nextSequence == before + 1);
                check(taken.packetLength <= capacity);
                const std::vector<uint8_t>& original = stored.at(before);
                if (zv::compression::isCompressedPacket(original.data(),
                                                        static_cast<uint32_t>(original.size()))) {
                    check(taken.packetLength ==
                          zv::compression::compressedPacketLength(original.data()));
                } else {
                    check(taken.packetLength == original.size());
                    check(original.empty() ||
                          std::memcmp(buffer.data(), original.data(), original.size()) == 0);
                }
                stored.erase(before);
            } else {
                check(state->receiveSequence.load() == before);
            }
        } else {
            state->closed.store(state->closed.load() ^ 1);
        }
        checkRing(*state);
    }
    g_state = nullptr;
    return 0;
}
