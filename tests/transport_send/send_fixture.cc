/*
 * Records the requests that the send path hands to the fake library and lets a test answer them.
 * SetUp installs a hook that copies each accepted request into captured_, then builds a state and
 * a node on it. A test sends, reads the copies through captured or request, and calls reply to
 * deliver an answer to one of them by its index. captured_ is guarded by capturedMutex_, the
 * pending message by sendLock. TearDown closes the node while its state still exists.
 */
#include "tests/transport_send/send_fixture.h"

#include "ipc/data_message.h"
#include "ipc/message_buffer.h"
#include "transport/data_message_completion.h"

namespace zv::transport::testing {

SentRequest parseSent(const Bytes& buffer) {
    ipc::IpcMessage message(0);
    EXPECT_EQ(message.parseRequest(buffer.data(), buffer.size()), 1);
    SentRequest sent;
    sent.sequence = message.sequence;
    sent.correlationId = message.correlationId();
    sent.sender = message.remoteName() != nullptr ? message.remoteName() : "";
    sent.addressee = message.localName() != nullptr ? message.localName() : "";
    for (uint32_t i = 0; i < message.requestCount(); ++i) {
        const uint8_t* data = message.requestItemData(i);
        sent.items.emplace_back(data, data + message.requestItemLength(i));
    }
    return sent;
}

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Writes the length little-endian into bytes 0 and 1, low 16 bits only, so 400 gives 90 01.
// `length` must be at least 2, and a packet of 5 bytes or fewer gets no $.
Bytes markedPacket(size_t length, uint8_t fill) {
    Bytes packet(length, fill);
    packet[0] = static_cast<uint8_t>(length);
    packet[1] = static_cast<uint8_t>(length >> 8);
    if (length > 5) {
        packet[5] = '$';
    }
    return packet;
}

void SendPathTest::SetUp() {
    FakeNodeTest::SetUp();
    if (HasFatalFailure()) {
        return;
    }
    setEnqueueHook([this](const uint8_t* buffer) -> int32_t {
        if (refuseSends_.load()) {
            return 0;
        }
        // The hook gets no length; the first four bytes hold the total, little-endian, so 2C 01 00
        // 00 means 300 bytes.
        const uint32_t total =
            static_cast<uint32_t>(buffer[0]) | static_cast<uint32_t>(buffer[1]) << 8 |
            static_cast<uint32_t>(buffer[2]) << 16 | static_cast<uint32_t>(buffer[3]) << 24;
        const Bytes request(buffer, buffer + total);
        {
            std::lock_guard<std::mutex> hold(capturedMutex_);
            captured_.push_back(request);
        }
        capturedChanged_.notify_all();
        // Called after capturedMutex_ is released, so the callback can call captured() without a
        // deadlock.
        if (onCaptured_) {
            onCaptured_(request);
        }
        return 1;
    });
    state_ = std::make_unique<TransportState>();
    setCompletionStateForTesting(state_.get());
    node_ = std::make_unique<TransportNode>(kLocalNode, *state_);
    ASSERT_TRUE(node_->isValid());
    ASSERT_TRUE(state_->partnerName.assign(kPartnerNode));
    ASSERT_TRUE(state_->destinationName.assign(kPartnerNode));
    state_->node.store(node_.get());
    state_->closed.store(0);
}

void SendPathTest::TearDown() {
    if (node_ != nullptr) {
        destroyNode();
    }
    setCompletionStateForTesting(nullptr);
    if (state_ != nullptr) {
        platform::MutexLock hold(state_->sendLock);
        delete state_->pendingMessage;
        state_->pendingMessage = nullptr;
    }
    FakeNodeTest::TearDown();
}

std::vector<Bytes> SendPathTest::captured() {
    std::lock_guard<std::mutex> hold(capturedMutex_);
    return captured_;
}

void SendPathTest::waitForCaptured(size_t count) {
    std::unique_lock<std::mutex> hold(capturedMutex_);
    // Waits with no time limit, so `count` must be a number that the test's sends reach.
    capturedChanged_.wait(hold, [&] { return captured_.size() >= count; });
}

SentRequest SendPathTest::request(size_t index) {
    const std::vector<Bytes> all = captured();
    EXPECT_LT(index, all.size());
    return index < all.size() ? parseSent(all[index]) : SentRequest{};
}

void SendPathTest::reply(size_t index, int32_t status, const std::vector<Bytes>& items) {
    const std::vector<Bytes> all = captured();
    ASSERT_LT(index, all.size());
    deliver(zv::ipc::testing::replyTo(all[index], status, items));
}

void SendPathTest::destroyNode() {
    // Set before shutdown so that completions of the requests it fails leave the state alone.
    state_->nodeClosing.store(1);
    node_->shutdown();
    {
        // The pointer is cleared under both locks, the call mutex first, before node_ is freed, so
        // code that reads it under either lock finds a live node or null.
        platform::MutexLock call(state_->sendCallMutexOnce());
        platform::MutexLock send(state_->sendLock);
        state_->node.store(nullptr);
    }
    node_.reset();
    state_->nodeClosing.store(0);
}

uint32_t SendPathTest::pendingCount() {
    platform::MutexLock hold(state_->sendLock);
    return state_->pendingMessage != nullptr ? state_->pendingMessage->requestCount() : 0;
}

uint32_t SendPathTest::pendingSequence() {
    platform::MutexLock hold(state_->sendLock);
    return state_->pendingMessage != nullptr ? state_->pendingMessage->sequence : 0;
}

}  // namespace zv::transport::testing
