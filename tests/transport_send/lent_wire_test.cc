// The lent send puts on the wire byte for byte what the send of a built
// buffer puts there: the same batches through ZVSend, once on the fake
// library with EnqueueLentMessage and once on the fake without it (as a
// library from before it), give the same requests, correlation ids aside.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ipc/message_buffer.h"
#include "tests/transport_send/send_fixture.h"
#include "transport/zv_send.h"

namespace zv::transport::testing {
namespace {

Bytes plainPacket(size_t length, uint8_t seed) {
    Bytes packet(length);
    for (size_t i = 0; i < length; ++i) {
        packet[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    }
    return packet;
}

struct WireCase {
    const char* name;
    // The packets of the batch that goes with the reply to the first one;
    // `full` fills the largest window exactly with packets of 8 KiB.
    std::vector<Bytes> batch;
    bool fullWindow = false;
};

// Listed by its case name, not by its bytes.
void PrintTo(const WireCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<Bytes> repeated(size_t count, const Bytes& packet) {
    return std::vector<Bytes>(count, packet);
}

class LentWireTest : public SendPathTest, public ::testing::WithParamInterface<WireCase> {
  protected:
    const char* library() const override {
        return lent_ ? zv::ipc::testing::kFakeFull : zv::ipc::testing::kFakeNoLent;
    }

    // One run of the case: a first packet goes at once, the batch gathers
    // behind it and goes with its reply. The requests sent, ids cleared.
    std::vector<Bytes> run() {
        const size_t before = captured().size();  // the fixture keeps earlier runs' requests
        state_->batching.store(1);
        state_->compression.store(1);
        state_->sendSequence.store(2);
        std::vector<Bytes> batch = GetParam().batch;
        if (GetParam().fullWindow) {
            state_->windowIndex.store(WINDOW_SIZE_COUNT - 1);
            const uint32_t window = state_->windowSizes[WINDOW_SIZE_COUNT - 1];
            for (uint32_t at = 0; at < window; at += 8192) {
                batch.push_back(plainPacket(8192, static_cast<uint8_t>(at >> 13)));
            }
        }
        const Bytes first = plainPacket(64, 1);
        EXPECT_EQ(sendPacket(*state_, first.data(), static_cast<uint32_t>(first.size())),
                  TRANSP_OK);
        for (const Bytes& packet : batch) {
            EXPECT_EQ(sendPacket(*state_, packet.data(), static_cast<uint32_t>(packet.size())),
                      TRANSP_OK);
        }
        EXPECT_EQ(pendingCount(), batch.size());
        reply(before, REPLY_OK);
        std::vector<Bytes> requests = captured();
        requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(requests.size(), batch.empty() ? 1u : 2u);
        for (Bytes& request : requests) {
            for (size_t i = 0; i < 4; ++i) {
                request.at(ipc::field::kCorrelationId + i) = 0;
            }
        }
        return requests;
    }

    bool lent_ = true;
};

TEST_P(LentWireTest, SendsTheBytesOfABuiltBuffer) {
    const std::vector<Bytes> lent = run();
    EXPECT_GT(fake_->lentCalls, 0);
    EXPECT_EQ(fake_->lentCalls, fake_->enqueueCalls);

    // The same again on a library without the lent send.
    TearDown();
    lent_ = false;
    SetUp();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<Bytes> built = run();
    EXPECT_EQ(fake_->lentCalls, 0);
    EXPECT_GT(fake_->enqueueCalls, 0);

    ASSERT_EQ(lent.size(), built.size());
    for (size_t i = 0; i < lent.size(); ++i) {
        EXPECT_EQ(lent[i], built[i]) << "request " << i;
    }
    if (GetParam().batch.size() == 32) {
        EXPECT_EQ(parseSent(lent.back()).items.size(), 32u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Batches, LentWireTest,
    ::testing::Values(
        WireCase{"OneItem", {plainPacket(100, 3)}},
        WireCase{"ThirtyTwoItems", repeated(32, plainPacket(200, 5))},
        WireCase{"FullWindow", {}, true},
        WireCase{"CompressedItems",
                 {markedPacket(600, 'a'), markedPacket(1200, 'b'), markedPacket(40, 'c')}},
        WireCase{"ZeroLength", {Bytes{}, Bytes{}}},
        WireCase{"MixedWithZeroLength",
                 {Bytes{}, markedPacket(300, 'q'), plainPacket(77, 9), Bytes{}, plainPacket(1, 2)}},
        WireCase{"NothingBehindTheFirst", {}}),
    [](const ::testing::TestParamInfo<WireCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv::transport::testing
