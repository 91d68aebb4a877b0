// The send side's numbers across the wrap at 2^32: the option item goes with
// the connection's first request, whatever its number, and never again when
// the counter passes 0 and 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/transport_send/send_fixture.h"
#include "transport/zv_send.h"

namespace zv::transport::testing {
namespace {

const Bytes kOptionItem{0x03, 0x00, 0x00, 0x00};

int32_t send(TransportState& state, const Bytes& packet) {
    return sendPacket(state, packet.data(), static_cast<uint32_t>(packet.size()));
}

// The partner echoes no options, so every packet goes alone and each request
// shows what the single-request path puts into it.
TEST_F(SendPathTest, OnlyTheFirstRequestProposesOptionsAcrossTheWrap) {
    state_->sendSequence.store(0xFFFFFFFEu);
    onCaptured_ = [this](const Bytes& request) {
        deliver(zv::ipc::testing::replyTo(request, REPLY_OK));
    };
    const std::vector<Bytes> packets = {bytesOf("a"), bytesOf("b"), bytesOf("c"), bytesOf("d")};
    for (const Bytes& packet : packets) {
        ASSERT_EQ(send(*state_, packet), TRANSP_OK);
    }
    ASSERT_EQ(captured().size(), packets.size());
    const uint32_t numbers[] = {0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1};
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(request(i).sequence, numbers[i]);
        const std::vector<Bytes> expected =
            i == 0 ? std::vector<Bytes>{packets[i], kOptionItem} : std::vector<Bytes>{packets[i]};
        EXPECT_EQ(request(i).items, expected);
    }
    EXPECT_EQ(state_->sendSequence.load(), 2u);
    EXPECT_EQ(state_->firstRequestSent.load(), 1);
}

}  // namespace
}  // namespace zv::transport::testing
