// ZVSend through a real TransportNode on the fake messaging library, on one
// thread: the refusals before anything is sent, the first request with its
// option item, the batching path of the worked exchange, the window's first
// packet, resends, failed sends, the trace records and a close with requests
// still pending.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compression/lzw_codec.h"
#include "ipc/data_message.h"
#include "ipc/service_node.h"
#include "tests/trace/scratch_directory.h"
#include "tests/transport_send/send_fixture.h"
#include "trace/trace_writer.h"
#include "transport/data_message_completion.h"
#include "transport/zv_send.h"

namespace zv::transport::testing {
namespace {

const Bytes kOptionItem{0x03, 0x00, 0x00, 0x00};

int32_t send(TransportState& state, const Bytes& packet) {
    return sendPacket(state, packet.data(), static_cast<uint32_t>(packet.size()));
}

// --- before anything is sent --------------------------------------------------

TEST(SendRefusal, WithoutANodeNothingIsSentOrCompressed) {
    for (int32_t closed : {1, 0}) {
        auto state = std::make_unique<TransportState>();
        state->closed.store(closed);
        state->compression.store(1);
        state->batching.store(1);
        EXPECT_EQ(send(*state, markedPacket(40, 'z')), TRANSP_ERROR_CLOSED) << closed;
        EXPECT_EQ(state->sendSequence.load(), 1u);
        EXPECT_EQ(state->status.load(), TRANSP_OK);
        platform::MutexLock hold(state->sendLock);
        EXPECT_EQ(state->encoder.tablesReady, 0u);
        EXPECT_EQ(state->messageInFlight, 0);
    }
}

TEST(SendRefusal, AFailureStatusReturnsAtOnceWithoutATraceRecordOrLock) {
    zv::testsupport::ScratchDirectory scratch;
    ASSERT_TRUE(scratch.enter());
    for (int32_t failure : {TRANSP_ERROR_DELIVERY, TRANSP_ERROR_BUSY, TRANSP_ERROR_REFUSED,
                            TRANSP_ERROR_NO_RESPONSE, TRANSP_ERROR_ZORVIK}) {
        auto state = std::make_unique<TransportState>(trace::TraceSettings{1, 64});
        state->status.store(failure);
        EXPECT_EQ(send(*state, Bytes{1, 2, 3}), failure);
        EXPECT_EQ(state->sendCallMutexCreated.load(), 0);
        EXPECT_EQ(state->sendSequence.load(), 1u);
    }
    EXPECT_TRUE(scratch.entries().empty());
}

TEST(SendRefusal, AStartedCallWithoutConnectionWritesOnlyTheStartingRecord) {
    zv::testsupport::ScratchDirectory scratch;
    ASSERT_TRUE(scratch.enter());
    auto state = std::make_unique<TransportState>(trace::TraceSettings{1, 64});
    EXPECT_EQ(send(*state, Bytes{1, 2, 3}), TRANSP_ERROR_CLOSED);
    std::string content;
    ASSERT_TRUE(scratch.read(trace::traceFileName(trace::TRACE_SND, getpid()), &content));
    EXPECT_EQ(content, "\n\n>ZVSend starting.\n");
}

TEST_F(SendPathTest, AClosedConnectionSendsNothingThroughItsNode) {
    state_->closed.store(1);
    state_->batching.store(1);
    EXPECT_EQ(send(*state_, Bytes{9}), TRANSP_ERROR_CLOSED);
    EXPECT_TRUE(captured().empty());
    EXPECT_EQ(state_->sendSequence.load(), 1u);
}

// --- the single-request path ----------------------------------------------------

TEST_F(SendPathTest, TheFirstRequestCarriesTheOptionItemAndWaitsForItsReply) {
    onCaptured_ = [this](const Bytes& request) {
        deliver(zv::ipc::testing::replyTo(request, REPLY_OK, {kOptionItem}));
    };
    const Bytes p1 = bytesOf("P1 first packet");
    EXPECT_EQ(send(*state_, p1), TRANSP_OK);

    ASSERT_EQ(captured().size(), 1u);
    const SentRequest first = request(0);
    EXPECT_EQ(first.sequence, 1u);
    EXPECT_EQ(first.sender, kLocalNode);
    EXPECT_EQ(first.addressee, kPartnerNode);
    EXPECT_EQ(first.items, (std::vector<Bytes>{p1, kOptionItem}));
    EXPECT_EQ(state_->sendSequence.load(), 2u);  // the option item takes no number
    EXPECT_EQ(state_->batching.load(), 1);
    EXPECT_EQ(state_->compression.load(), 1);
    platform::MutexLock hold(state_->sendLock);
    EXPECT_EQ(state_->messageInFlight, 0);
}

TEST_F(SendPathTest, WithoutAcceptedOptionsEveryPacketGoesAloneAndReportsItsReply) {
    std::vector<int32_t> replies{REPLY_OK, REPLY_OK, REPLY_BUSY};
    size_t next = 0;
    onCaptured_ = [&](const Bytes& request) {
        deliver(zv::ipc::testing::replyTo(request, replies[next++]));
    };
    EXPECT_EQ(send(*state_, bytesOf("one")), TRANSP_OK);
    EXPECT_EQ(send(*state_, bytesOf("two")), TRANSP_OK);
    EXPECT_EQ(send(*state_, bytesOf("three")), TRANSP_ERROR_BUSY);
    ASSERT_EQ(captured().size(), 3u);
    EXPECT_EQ(request(1).sequence, 2u);
    EXPECT_EQ(request(1).items, (std::vector<Bytes>{bytesOf("two")}));  // no option item
    EXPECT_EQ(request(2).sequence, 3u);
    EXPECT_EQ(state_->batching.load(), 0);
    // Sticky: the next call returns the failure at once and sends nothing.
    EXPECT_EQ(send(*state_, bytesOf("four")), TRANSP_ERROR_BUSY);
    EXPECT_EQ(captured().size(), 3u);
}

// --- the batching path -----------------------------------------------------------

class BatchingTest : public SendPathTest {
  protected:
    void SetUp() override {
        SendPathTest::SetUp();
        // As after the first request's reply: options on, number 1 used.
        state_->batching.store(1);
        state_->compression.store(1);
        state_->sendSequence.store(2);
    }
    bool inFlight() {
        platform::MutexLock hold(state_->sendLock);
        return state_->messageInFlight != 0;
    }
    uint32_t inFlightBytes() {
        platform::MutexLock hold(state_->sendLock);
        return state_->inFlightBytes;
    }
};

TEST_F(BatchingTest, PacketsGatherWhileARequestIsInFlightAndGoWithItsReply) {
    const Bytes p2 = bytesOf("P2"), p3 = bytesOf("P3-"), p4 = bytesOf("P4--");
    EXPECT_EQ(send(*state_, p2), TRANSP_OK);
    ASSERT_EQ(captured().size(), 1u);  // nothing in flight: at once, without waiting
    EXPECT_EQ(request(0).sequence, 2u);
    EXPECT_EQ(request(0).items, (std::vector<Bytes>{p2}));
    EXPECT_EQ(inFlightBytes(), 0u);  // a packet sent at once is not counted

    EXPECT_EQ(send(*state_, p3), TRANSP_OK);
    EXPECT_EQ(send(*state_, p4), TRANSP_OK);
    EXPECT_EQ(captured().size(), 1u);
    EXPECT_EQ(pendingSequence(), 3u);
    EXPECT_EQ(pendingCount(), 2u);
    EXPECT_EQ(inFlightBytes(), p3.size() + p4.size());

    reply(0, REPLY_OK);
    ASSERT_EQ(captured().size(), 2u);
    EXPECT_EQ(request(1).sequence, 3u);
    EXPECT_EQ(request(1).items, (std::vector<Bytes>{p3, p4}));
    EXPECT_EQ(pendingCount(), 0u);
    EXPECT_EQ(inFlightBytes(), 0u);
    EXPECT_TRUE(inFlight());  // the batch is the request in flight now
    EXPECT_TRUE(state_->windowEvent.waitFor(0));

    reply(1, REPLY_OK);
    EXPECT_FALSE(inFlight());
    EXPECT_EQ(captured().size(), 2u);
    EXPECT_EQ(state_->sendSequence.load(), 5u);
}

// The host waiting for room is released before the batch reaches the
// library, and what it sends then joins the next batch: it must not go alone
// because the batch it waited behind is still on its way (on one CPU the
// partner answers inside that send).
TEST_F(BatchingTest, RoomIsAnnouncedBeforeTheBatchGoesAndTheNextPacketJoinsTheNextBatch) {
    const Bytes p2 = bytesOf("P2"), p3 = bytesOf("P3-"), p4 = bytesOf("P4--");
    EXPECT_EQ(send(*state_, p2), TRANSP_OK);
    EXPECT_EQ(send(*state_, p3), TRANSP_OK);
    state_->windowEvent.reset();
    bool roomAtHandOver = false;
    int32_t sentMeanwhile = -1;
    onCaptured_ = [&](const Bytes& buffer) {
        if (parseSent(buffer).sequence != 3) {
            return;
        }
        roomAtHandOver = state_->windowEvent.waitFor(0);
        sentMeanwhile = send(*state_, p4);  // the woken host's next packet
    };
    reply(0, REPLY_OK);
    onCaptured_ = nullptr;
    EXPECT_TRUE(roomAtHandOver);
    EXPECT_EQ(sentMeanwhile, TRANSP_OK);
    ASSERT_EQ(captured().size(), 2u);  // p4 did not go on its own
    EXPECT_EQ(request(1).items, (std::vector<Bytes>{p3}));
    EXPECT_EQ(pendingSequence(), 4u);
    EXPECT_EQ(pendingCount(), 1u);

    reply(1, REPLY_OK);
    ASSERT_EQ(captured().size(), 3u);
    EXPECT_EQ(request(2).sequence, 4u);
    EXPECT_EQ(request(2).items, (std::vector<Bytes>{p4}));
}

TEST_F(BatchingTest, APacketLargerThanTheWindowIsAdmittedAlone) {
    EXPECT_EQ(send(*state_, bytesOf("in flight")), TRANSP_OK);
    const Bytes large(20000, 0x11);  // window 16384
    EXPECT_EQ(send(*state_, large), TRANSP_OK);
    EXPECT_EQ(pendingCount(), 1u);
    EXPECT_EQ(inFlightBytes(), 20000u);
    reply(0, REPLY_OK);
    ASSERT_EQ(captured().size(), 2u);
    EXPECT_EQ(request(1).items, (std::vector<Bytes>{large}));
}

TEST_F(BatchingTest, ABatchTakes32PacketsWithinTheWindow) {
    EXPECT_EQ(send(*state_, bytesOf("in flight")), TRANSP_OK);
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(send(*state_, Bytes(100, static_cast<uint8_t>(i))), TRANSP_OK);
    }
    EXPECT_EQ(pendingCount(), 32u);
    EXPECT_EQ(pendingSequence(), 3u);
    reply(0, REPLY_OK);
    ASSERT_EQ(captured().size(), 2u);
    const SentRequest batch = request(1);
    EXPECT_EQ(batch.sequence, 3u);
    ASSERT_EQ(batch.items.size(), 32u);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(batch.items[i], Bytes(100, static_cast<uint8_t>(i)));
    }
}

TEST_F(BatchingTest, QualifyingPacketsTravelCompressed) {
    const Bytes packet = markedPacket(200, 'c');
    EXPECT_EQ(send(*state_, packet), TRANSP_OK);
    const SentRequest sent = request(0);
    ASSERT_EQ(sent.items.size(), 1u);
    const Bytes& item = sent.items[0];
    ASSERT_GE(item.size(), 8u);
    EXPECT_EQ(Bytes(item.begin(), item.begin() + 8),
              (Bytes{0x00, 0x00, 0xFF, 0xFF, 200, 0x00, 0x00, 0x00}));
    compression::LzwCodec decoder;
    Bytes out(200);
    uint32_t outLength = 0;
    ASSERT_EQ(decoder.decode(item.data() + 8, static_cast<uint32_t>(item.size() - 8), out.data(),
                             200, &outLength),
              compression::LZW_OK);
    EXPECT_EQ(out, packet);
}

TEST_F(BatchingTest, ARefusedSendIsADeliveryFailureAndTheStatusSticks) {
    refuseSends_.store(true);
    EXPECT_EQ(send(*state_, bytesOf("lost")), TRANSP_ERROR_DELIVERY);
    EXPECT_EQ(state_->status.load(), TRANSP_ERROR_DELIVERY);
    EXPECT_TRUE(state_->dataEvent.waitFor(0));
    refuseSends_.store(false);
    EXPECT_EQ(send(*state_, bytesOf("next")), TRANSP_ERROR_DELIVERY);
    EXPECT_TRUE(captured().empty());
}

TEST_F(BatchingTest, ALaterSuccessResetsTheStickyStatus) {
    EXPECT_EQ(send(*state_, bytesOf("first")), TRANSP_OK);
    state_->status.store(TRANSP_ERROR_DELIVERY);  // as a failure of an earlier request left it
    EXPECT_EQ(send(*state_, bytesOf("refused at once")), TRANSP_ERROR_DELIVERY);
    reply(0, REPLY_OK);
    EXPECT_EQ(state_->status.load(), TRANSP_OK);
    EXPECT_EQ(send(*state_, bytesOf("goes again")), TRANSP_OK);
    EXPECT_EQ(captured().size(), 2u);
}

// --- resends ---------------------------------------------------------------------

TEST_F(BatchingTest, ATimedOutRequestIsResentThreeTimesThenFails) {
    const Bytes p2 = bytesOf("P2"), p3 = bytesOf("P3");
    EXPECT_EQ(send(*state_, p2), TRANSP_OK);
    EXPECT_EQ(send(*state_, p3), TRANSP_OK);  // pending behind it
    // The partner's name changes meanwhile: a resend keeps its addressee.
    ASSERT_TRUE(state_->partnerName.assign("SOMEONE-ELSE"));

    for (size_t copy = 1; copy <= 3; ++copy) {
        tick(ipc::kDataMessageTimeoutMs + 1);
        ASSERT_EQ(captured().size(), copy + 1);
        const SentRequest resent = request(copy);
        EXPECT_EQ(resent.sequence, 2u) << copy;
        EXPECT_EQ(resent.items, (std::vector<Bytes>{p2})) << copy;
        EXPECT_EQ(resent.addressee, kPartnerNode) << copy;
        EXPECT_NE(resent.correlationId, request(copy - 1).correlationId) << copy;
        EXPECT_EQ(state_->status.load(), TRANSP_OK) << copy;
        EXPECT_EQ(pendingCount(), 1u) << copy;  // the batch stays pending
    }
    tick(ipc::kDataMessageTimeoutMs + 1);
    EXPECT_EQ(captured().size(), 4u);  // a request goes out at most four times
    EXPECT_EQ(state_->status.load(), TRANSP_ERROR_DELIVERY);
    EXPECT_TRUE(state_->windowEvent.waitFor(0));
}

TEST_F(BatchingTest, OnlyTheLatestCopysReplyCounts) {
    EXPECT_EQ(send(*state_, bytesOf("P2")), TRANSP_OK);
    tick(ipc::kDataMessageTimeoutMs + 1);
    ASSERT_EQ(captured().size(), 2u);
    reply(0, REPLY_OK);  // late: its request is gone
    EXPECT_TRUE(inFlight());
    reply(1, REPLY_OK);
    EXPECT_FALSE(inFlight());
}

TEST_F(BatchingTest, AResendOfAResendCountsOnFromTheMessage) {
    const uint8_t a[2] = {'a', 'b'}, b[1] = {'c'};
    ipc::DataMessage timedOut(40, 2);
    timedOut.addRequestItem(a, 2);
    timedOut.addRequestItem(b, 1);
    timedOut.setRemoteName(kPartnerNode);
    timedOut.status = ipc::STATUS_TIMED_OUT;
    completeDataMessage(*state_, timedOut);
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_EQ(request(0).sequence, 40u);
    EXPECT_EQ(request(0).items, (std::vector<Bytes>{Bytes{'a', 'b'}, Bytes{'c'}}));
    // That copy had resendCount 3: its own time-out is the end.
    tick(ipc::kDataMessageTimeoutMs + 1);
    EXPECT_EQ(captured().size(), 1u);
    EXPECT_EQ(state_->status.load(), TRANSP_ERROR_DELIVERY);
}

// --- the trace records -------------------------------------------------------------

TEST_F(BatchingTest, TheSucceededRecordDumpsWhatWasHandedOn) {
    zv::testsupport::ScratchDirectory scratch;
    ASSERT_TRUE(scratch.enter());
    state_->traceEnabled.store(1);
    state_->traceDumpLimit.store(0x10000 | 12);  // low 16 bits: 12

    EXPECT_EQ(send(*state_, Bytes{0xAB, 0xCD}), TRANSP_OK);
    const Bytes packet = markedPacket(200, 'c');
    EXPECT_EQ(send(*state_, packet), TRANSP_OK);  // compressed, into the batch

    // The code stream as a fresh encoder writes it (the state's was fresh).
    compression::LzwCodec encoder;
    Bytes code(400);
    uint32_t codeLength = 0;
    ASSERT_EQ(encoder.encode(packet.data(), 200, code.data(), 400, &codeLength),
              compression::LZW_OK);
    ASSERT_GE(codeLength, 4u);
    std::string codeHex;
    for (int i = 0; i < 4; ++i) {
        char hex[4];
        snprintf(hex, sizeof hex, "%02X ", code[i]);
        codeHex += hex;
    }
    std::string content;
    ASSERT_TRUE(scratch.read(trace::traceFileName(trace::TRACE_SND, getpid()), &content));
    EXPECT_EQ(content,
              "\n\n>ZVSend starting.\n"
              "\n\n>ZVSend succeeded.\n id = 0000000003\nminlen = 2\nAB CD \n\n"
              "\n\n>ZVSend starting.\n"
              "\n\n>ZVSend succeeded.\n id = 0000000004\nminlen = 12\n"
              "00 00 FF FF C8 00 00 00 " +
                  codeHex + "\n\n");
}

// --- closing ------------------------------------------------------------------------

TEST_F(BatchingTest, RequestsPendingWhenTheNodeIsDestroyedLeaveNoFailure) {
    EXPECT_EQ(send(*state_, bytesOf("in flight")), TRANSP_OK);
    EXPECT_EQ(send(*state_, bytesOf("batched")), TRANSP_OK);
    destroyNode();
    EXPECT_EQ(state_->status.load(), TRANSP_OK);
    EXPECT_FALSE(state_->dataEvent.waitFor(0));
    EXPECT_EQ(send(*state_, bytesOf("after")), TRANSP_ERROR_CLOSED);
}

}  // namespace
}  // namespace zv::transport::testing
