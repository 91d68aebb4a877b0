// A connection for the send path tests: a TransportState of the test's own,
// opened as the calling side towards "ANSWER", with a real TransportNode
// registered with the fake messaging library of the IPC tests. The test
// thread owns the node: replies and ticks are delivered on it by the test.
// Every request the node hands to the library is captured in order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/ipc_message.h"
#include "tests/ipc/node_test_support.h"
#include "transport/transport_node.h"
#include "transport/transport_state.h"

namespace zv::transport::testing {

using zv::ipc::testing::Bytes;

inline constexpr char kLocalNode[] = "CALLER";
inline constexpr char kPartnerNode[] = "ANSWER";

// A request as the partner would read it.
struct SentRequest {
    uint32_t sequence = 0;
    uint32_t correlationId = 0;
    std::string sender;
    std::string addressee;
    std::vector<Bytes> items;
};

SentRequest parseSent(const Bytes& buffer);

// The bytes of a text, without its terminator.
Bytes bytesOf(const std::string& text);

// A packet that qualifies for compression: its first u16 (little-endian) is
// its length, byte 5 is "$" (when it has one), the rest is `fill`.
Bytes markedPacket(size_t length, uint8_t fill = 'a');

class SendPathTest : public zv::ipc::testing::FakeNodeTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The requests the node handed to the library so far.
    std::vector<Bytes> captured();
    // Blocks until at least `count` requests have been handed over.
    void waitForCaptured(size_t count);
    SentRequest request(size_t index);

    // Delivers the partner's reply to captured request `index`.
    void reply(size_t index, int32_t status, const std::vector<Bytes>& items = {});

    // Takes the node down as its destroyer does: the closing flag, shutdown
    // (pending requests complete with STATUS_NOT_SENT), node null, delete.
    void destroyNode();

    // The pending batch's items, sequence and count (0 when none).
    uint32_t pendingCount();
    uint32_t pendingSequence();

    std::unique_ptr<TransportState> state_;
    std::unique_ptr<TransportNode> node_;
    // The library refuses every request while set (the node then fails it
    // with STATUS_NOT_SENT).
    std::atomic<bool> refuseSends_{false};
    // Called on the sending thread for each request handed over, after it was
    // captured, while the library's EnqueueMessage runs; it may deliver the
    // reply at once.
    std::function<void(const Bytes&)> onCaptured_;

  private:
    std::mutex capturedMutex_;
    std::condition_variable capturedChanged_;
    std::vector<Bytes> captured_;
};

}  // namespace zv::transport::testing
