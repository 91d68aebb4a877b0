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
//
// Inputs of odd length start both counters just below the wrap at 2^32, so
// that numbers cross it; the byte budget is small enough to be reached.
//
// Input: records of one op byte, then
//   op % 4 == 0: request: u8 number offset from receiveSequence (as signed),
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

constexpr uint32_t kBudget = 2000;

void checkRing(TransportState& state) ZV_NO_THREAD_SAFETY_ANALYSIS {
    int32_t full = 0;
    uint64_t bytes = 0;
    uint32_t nextLength = 0;
    std::map<uint32_t, int> held;
    for (const zv::transport::RingSlot& slot : state.ring.slots) {
        check(slot.state == zv::transport::SLOT_FREE || slot.state == zv::transport::SLOT_FULL);
        check(slot.length <= slot.capacity);
        if (slot.state == zv::transport::SLOT_FULL) {
            ++full;
            bytes += slot.length;
            check(++held[slot.sequence] == 1);
            const int32_t ahead =
                zv::transport::sequenceDistance(slot.sequence, state.receiveSequence.load());
            check(ahead >= 0 && ahead < static_cast<int32_t>(zv::transport::RING_SLOTS));
            if (ahead == 0) {
                nextLength = slot.length;
            }
            check(slot.data != nullptr);
        } else {
            check(slot.sequence == 0);
            check(slot.capacity <= zv::transport::RING_KEPT_BUFFER_BYTES);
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
        std::vector<uint8_t> bytes(slot.data.get(), slot.data.get() + slot.length);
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
            const int handled = node.onRequest(request);
            // No reply: an item beyond the ring's reach or its budget.
            check(handled == 1 || handled == zv::ipc::REQUEST_NO_REPLY);
            const int32_t status = request.status;
            check(status == zv::transport::REPLY_OK || status == zv::transport::REPLY_BUSY ||
                  status == zv::transport::REPLY_CLOSED);
            if (request.replyCount() != 0) {
                check(request.replyCount() == 1 && request.replyItemLength(0) == 4);
                check((zv::ipc::readU32Le(request.replyItemData(0)) & ~3u) == 0);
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
