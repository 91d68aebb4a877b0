/*
 * Builds the input of the transport core tests and turns what comes out into values that are easy
 * to compare. Packets made here can be compressed and wrapped into parsed requests, while sent
 * buffers are decoded back into names, numbers and items. Results are returned as copies or owned
 * objects, so a test may keep them after the lock or message they came from is gone. The fixture
 * gives each test its own connection record on top of the fake node setup.
 */
#include "tests/transport_core/core_test_support.h"

#include "compression/compressed_packet.h"
#include "ipc/data_message.h"
#include "ipc/message_buffer.h"
#include "platform/thread_annotations.h"

namespace zv::transport::testing {

std::unique_ptr<TransportState> freshState() {
    return std::make_unique<TransportState>();
}

std::unique_ptr<TransportState> stateStartingAt(uint32_t start, uint32_t ringByteBudget) {
    ConnectionSettings settings;
    settings.sequenceStart = start;
    settings.ringByteBudget = ringByteBudget;
    return std::make_unique<TransportState>(trace::TraceSettings{}, settings);
}

Bytes pattern(size_t n, uint8_t first) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) {
        // The cast keeps the low eight bits: with first 250 and n 10 the bytes run 250 to 255,
        // then 0 to 3.
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

// Reserves the header and the longest possible code, encodes behind the header, then cuts the item
// to its real length. The encoder's state carries over between calls, so items must be made in the
// order in which they will be decoded.
Bytes compressedForm(compression::LzwCodec& encoder, const Bytes& packet) {
    Bytes item(compression::COMPRESSED_PACKET_HEADER +
               compression::LzwCodec::maxEncodedLength(static_cast<uint32_t>(packet.size())));
    uint32_t codeLength = 0;
    // EXPECT rather than ASSERT, since ASSERT returns without a value and so works only in void
    // functions.
    EXPECT_EQ(
        encoder.encode(packet.data(), static_cast<uint32_t>(packet.size()),
                       item.data() + compression::COMPRESSED_PACKET_HEADER,
                       static_cast<uint32_t>(item.size() - compression::COMPRESSED_PACKET_HEADER),
                       &codeLength),
        compression::LZW_OK);
    compression::writeCompressedPacketHeader(item.data(), static_cast<uint32_t>(packet.size()));
    item.resize(compression::COMPRESSED_PACKET_HEADER + codeLength);
    return item;
}

std::unique_ptr<ipc::IpcMessage> request(uint32_t sequence, const std::string& sender,
                                         const std::vector<Bytes>& items) {
    auto message = std::make_unique<ipc::IpcMessage>(sequence);
    message->setRemoteName(sender.c_str());
    message->setLocalName("SELF");
    for (const Bytes& item : items) {
        message->addRequestItem(item.data(), static_cast<uint32_t>(item.size()));
    }
    return message;
}

Bytes u32Bytes(uint32_t value) {
    Bytes bytes(4);
    ipc::writeU32Le(bytes.data(), value);
    return bytes;
}

SentMessage decodeSent(const Bytes& buffer) {
    SentMessage sent;
    const ipc::BufferHeader header = ipc::decodeHeader(buffer.data());
    sent.kind = header.kind;
    sent.sequenceOrStatus = header.sequenceOrStatus;
    // Read as a request whatever its kind: the first name is the sender, the
    // second the addressee, and the items come in order.
    Bytes asRequest = buffer;
    // Changes only the copy; the real kind was read from the untouched buffer above.
    ipc::writeU16Le(asRequest.data() + ipc::field::kKind, ipc::MSG_REQUEST);
    ipc::IpcMessage message(0);
    message.parseRequest(asRequest.data(), asRequest.size());
    // Building a std::string from a null pointer is undefined, so a missing name becomes an empty
    // text.
    sent.sender = message.remoteName() != nullptr ? message.remoteName() : "";
    sent.addressee = message.localName() != nullptr ? message.localName() : "";
    for (uint32_t i = 0; i < message.requestCount(); ++i) {
        sent.items.emplace_back(message.requestItemData(i),
                                message.requestItemData(i) + message.requestItemLength(i));
    }
    return sent;
}

// Copies the items while holding ringLock, so the result stays valid when the slots are later
// emptied or reused. The caller must not already hold that lock.
std::vector<std::pair<uint32_t, Bytes>> fullSlots(TransportState& state)
    ZV_NO_THREAD_SAFETY_ANALYSIS {
    platform::MutexLock hold(state.ringLock);
    std::vector<std::pair<uint32_t, Bytes>> held;
    for (const RingSlot& slot : state.ring.slots) {
        if (slot.state == SLOT_FULL) {
            // An item waits in a held request buffer or in the slot's copy.
            const uint8_t* item = slot.heldItem != nullptr ? slot.heldItem : slot.data.get();
            held.emplace_back(slot.sequence, Bytes(item, item + slot.length));
        }
    }
    return held;
}

void CoreNodeTest::SetUp() {
    FakeNodeTest::SetUp();
    ipc::setDataMessageCompletion(nullptr);
    state_ = freshState();
}

// Undoes SetUp in reverse: the record goes first, while the base fixture is still set up.
void CoreNodeTest::TearDown() {
    state_.reset();
    FakeNodeTest::TearDown();
}

std::vector<std::string> CoreNodeTest::calls() {
    std::lock_guard<std::mutex> hold(fake_->mutex);
    return fake_->calls;
}

// Decodes the whole list on each call, so a test that wants only new messages must remember the
// earlier count.
std::vector<SentMessage> CoreNodeTest::sentMessages() {
    std::vector<SentMessage> messages;
    for (const Bytes& buffer : sent()) {
        messages.push_back(decodeSent(buffer));
    }
    return messages;
}

}  // namespace zv::transport::testing
