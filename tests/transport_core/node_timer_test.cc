// The node timer's handler: echo requests of both sides (the answering side
// once it has a partner) and the switch to 45000 ms, keep-alive requests of
// both sides and their numbering, nothing while ZVClose lingers; and what the
// outcome of an echo tells about the partner.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "ipc/message_buffer.h"
#include "ipc/service_node.h"
#include "tests/transport_core/core_test_support.h"
#include "transport/transport_node.h"
#include "transport/zv_receive.h"

namespace zv::transport {
namespace {

using testing::Bytes;
using testing::SentMessage;

struct TimerCase {
    const char* name;
    std::string destination;  // empty: answering side
    std::string partner;      // empty: no request has made a partner yet
    uint32_t sendSequence;
    int32_t firstSent;  // this end has sent its first request
    int32_t messageInFlight;
    uint32_t receiveSequence;
    uint32_t periodBefore;
    bool echo;
    uint32_t keepAlive;  // its number, 0 for none
    uint32_t periodAfter;
};

// Tests are named by the case.
void PrintTo(const TimerCase& c, std::ostream* out) {
    *out << c.name;
}

class NodeTimer : public testing::CoreNodeTest, public ::testing::WithParamInterface<TimerCase> {
  protected:
    void SetUp() override {
        CoreNodeTest::SetUp();
        s().closed.store(0);  // the timer runs on an open connection
    }

    int32_t messageInFlight() ZV_NO_THREAD_SAFETY_ANALYSIS { return s().messageInFlight; }
    void setMessageInFlight(int32_t value) ZV_NO_THREAD_SAFETY_ANALYSIS {
        s().messageInFlight = value;
    }
};

TEST_P(NodeTimer, EchoesAndKeepAlives) {
    const TimerCase& c = GetParam();
    ASSERT_TRUE(s().destinationName.assign(c.destination.c_str()));
    ASSERT_TRUE(s().partnerName.assign(c.partner.c_str()));
    s().sendSequence.store(c.sendSequence);
    s().firstRequestSent.store(c.firstSent);
    s().receiveSequence.store(c.receiveSequence);
    setMessageInFlight(c.messageInFlight);
    TransportNode node("SELF", s());
    node.setTimer(c.periodBefore);

    EXPECT_EQ(node.onTimer(), 1);

    std::vector<SentMessage> expected;
    if (c.echo) {
        expected.push_back(
            SentMessage{ipc::MSG_ECHO_REQUEST, "SELF", "PARTNER", ECHO_SEQUENCE, {}});
    }
    if (c.keepAlive != 0) {
        expected.push_back(
            SentMessage{ipc::MSG_REQUEST, "SELF", "PARTNER", c.keepAlive, {Bytes{0, 0}}});
    }
    const auto sent = sentMessages();
    ASSERT_EQ(sent.size(), expected.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].kind, expected[i].kind) << i;
        EXPECT_EQ(sent[i].sender, expected[i].sender) << i;
        EXPECT_EQ(sent[i].addressee, expected[i].addressee) << i;
        EXPECT_EQ(sent[i].sequenceOrStatus, expected[i].sequenceOrStatus) << i;
        EXPECT_EQ(sent[i].items, expected[i].items) << i;
    }
    EXPECT_EQ(s().sendSequence.load(), c.sendSequence + (c.keepAlive != 0 ? 1 : 0));
    EXPECT_EQ(messageInFlight(), c.keepAlive != 0 ? 1 : c.messageInFlight);
    EXPECT_EQ(node.timerPeriod(), c.periodAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeTimer,
    ::testing::Values(TimerCase{"AnsweringBeforeAnyRequest", "", "", 1, 0, 0, 1, STEADY_TIMER_MS,
                                false, 0, STEADY_TIMER_MS},
                      TimerCase{"AnsweringBeforeFirstSend", "", "PARTNER", 1, 0, 0, 1,
                                STEADY_TIMER_MS, true, 0, STEADY_TIMER_MS},
                      TimerCase{"AnsweringIdle", "", "PARTNER", 2, 1, 0, 1, STEADY_TIMER_MS, true,
                                2, STEADY_TIMER_MS},
                      TimerCase{"AnsweringInFlight", "", "PARTNER", 5, 1, 1, 3, STEADY_TIMER_MS,
                                true, 0, STEADY_TIMER_MS},
                      TimerCase{"CallingBeforeHostTookAPacket", "PARTNER", "PARTNER", 1, 0, 0, 1,
                                CALLING_FIRST_TIMER_MS, true, 0, CALLING_FIRST_TIMER_MS},
                      TimerCase{"CallingAfterHostTookAPacket", "PARTNER", "PARTNER", 1, 0, 0, 2,
                                CALLING_FIRST_TIMER_MS, true, 0, STEADY_TIMER_MS},
                      TimerCase{"CallingIdleAfterThreePackets", "PARTNER", "PARTNER", 4, 1, 0, 1,
                                CALLING_FIRST_TIMER_MS, true, 4, CALLING_FIRST_TIMER_MS},
                      TimerCase{"CallingInFlight", "PARTNER", "PARTNER", 4, 1, 1, 9,
                                STEADY_TIMER_MS, true, 0, STEADY_TIMER_MS},
                      // The counter came round to 1 again: a keep-alive as after any packet.
                      TimerCase{"AnsweringIdleWithTheCounterBackAtOne", "", "PARTNER", 1, 1, 0, 1,
                                STEADY_TIMER_MS, true, 1, STEADY_TIMER_MS}),
    [](const ::testing::TestParamInfo<TimerCase>& info) { return info.param.name; });

// "Nothing sent yet" and "the host took a packet" are states of the
// connection, not the numbers 1: a counter may start anywhere (near 2^32 in
// these cases) and passes 0 and 1 again after the wrap.
TEST_F(NodeTimer, StatesHoldAcrossTheWrap) {
    struct Case {
        const char* name;
        uint32_t start;  // where both counters started
        uint32_t sendSequence;
        int32_t firstSent;
        uint32_t receiveSequence;
        int32_t lapped;
        bool keepAlive;  // numbered sendSequence
        uint32_t periodAfter;
    };
    const Case cases[] = {
        {"LateStartNothingSentNothingTaken", 0xFFFFFFF0u, 0xFFFFFFF0u, 0, 0xFFFFFFF0u, 0, false,
         CALLING_FIRST_TIMER_MS},
        {"LateStartPacketsCrossedTheWrap", 0xFFFFFFF0u, 0u, 1, 2u, 0, true, STEADY_TIMER_MS},
        {"CountersBackAtTheirStartAfterALap", 1u, 1u, 1, 1u, 1, true, STEADY_TIMER_MS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = testing::freshState();
        state->closed.store(0);  // the timer runs on an open connection
        ASSERT_TRUE(state->destinationName.assign("PARTNER"));
        ASSERT_TRUE(state->partnerName.assign("PARTNER"));
        state->receiveStart.store(c.start);
        state->sendSequence.store(c.sendSequence);
        state->firstRequestSent.store(c.firstSent);
        state->receiveSequence.store(c.receiveSequence);
        state->receiveLapped.store(c.lapped);
        TransportNode node("SELF", *state);
        node.setTimer(CALLING_FIRST_TIMER_MS);
        const size_t before = sentMessages().size();
        EXPECT_EQ(node.onTimer(), 1);
        const auto sent = sentMessages();
        ASSERT_EQ(sent.size() - before, c.keepAlive ? 2u : 1u) << "an echo, then a keep-alive";
        if (c.keepAlive) {
            EXPECT_EQ(sent.back().kind, ipc::MSG_REQUEST);
            EXPECT_EQ(sent.back().sequenceOrStatus, c.sendSequence);
            EXPECT_EQ(state->sendSequence.load(), c.sendSequence + 1);
        }
        EXPECT_EQ(node.timerPeriod(), c.periodAfter);
    }
}

TEST_F(NodeTimer, RunsWhenTheTicksReachThePeriod) {
    ASSERT_TRUE(s().destinationName.assign("PARTNER"));
    ASSERT_TRUE(s().partnerName.assign("PARTNER"));
    TransportNode node("SELF", s());
    node.setTimer(CALLING_FIRST_TIMER_MS);
    tick(CALLING_FIRST_TIMER_MS - 1);
    EXPECT_TRUE(sent().empty());
    tick(1);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sentMessages()[0].kind, ipc::MSG_ECHO_REQUEST);
}

// Once ZVClose has set closed (it lingers for the answers to what was sent),
// the timer sends neither an echo nor a keep-alive, on either side.
TEST_F(NodeTimer, SendsNothingOnceClosed) {
    for (const char* destination : {"", "PARTNER"}) {
        SCOPED_TRACE(*destination == '\0' ? "answering" : "calling");
        auto state = testing::freshState();
        ASSERT_TRUE(state->destinationName.assign(destination));
        ASSERT_TRUE(state->partnerName.assign("PARTNER"));
        state->sendSequence.store(4);
        state->closed.store(1);
        TransportNode node("SELF", *state);
        EXPECT_EQ(node.onTimer(), 1);
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(state->sendSequence.load(), 4u);
    }
}

// After packets 1, 2 and 3 a keep-alive takes number 4 and the next packet
// is 5; the partner's host receives the keep-alive as packet 4, two zeros.
TEST_F(NodeTimer, KeepAliveConsumesANumberOnBothEnds) {
    ASSERT_TRUE(s().partnerName.assign("PARTNER"));
    s().sendSequence.store(4);
    s().firstRequestSent.store(1);
    TransportNode node("SELF", s());
    node.onTimer();
    EXPECT_EQ(s().sendSequence.load(), 5u) << "the next packet carries 5";
    // The echo to the partner, then the keep-alive.
    const auto sent = this->sent();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sentMessages()[0].kind, ipc::MSG_ECHO_REQUEST);

    auto partner = testing::freshState();
    partner->closed.store(0);
    partner->receiveSequence.store(4);  // packets 1 to 3 taken by its host
    ASSERT_TRUE(partner->partnerName.assign("SELF"));
    TransportNode partnerNode("PARTNER", *partner);
    ipc::IpcMessage keepAlive(0);
    ASSERT_EQ(keepAlive.parseRequest(sent[1].data(), sent[1].size()), 1);
    EXPECT_EQ(partnerNode.onRequest(keepAlive), 1);
    EXPECT_EQ(keepAlive.status, REPLY_OK);
    uint8_t packet[2] = {0xEE, 0xEE};
    ASSERT_EQ(receivePacket(*partner, packet, sizeof packet), TRANSP_OK);
    EXPECT_EQ(packet[0], 0);
    EXPECT_EQ(packet[1], 0);
    EXPECT_EQ(partner->receiveSequence.load(), 5u);
}

// What the outcome of a timer echo does to the connection, one sequence of
// outcomes per case.
struct EchoCase {
    const char* name;
    std::vector<int32_t> outcomes;
    int32_t statusBefore;  // a failure stored earlier, or TRANSP_OK
    bool winding;          // the loop has ended (this end's own shutdown)
    int32_t statusAfter;
};

void PrintTo(const EchoCase& c, std::ostream* out) {
    *out << c.name;
}

class EchoOutcome : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoOutcome, EndsTheConnectionOnlyWhenThePartnerIsGone) {
    const EchoCase& c = GetParam();
    auto state = testing::freshState();
    state->closed.store(0);
    state->status.store(c.statusBefore);
    state->service.loopEnded.store(c.winding ? 1 : 0);
    for (int32_t outcome : c.outcomes) {
        noteEchoOutcome(*state, outcome);
    }
    EXPECT_EQ(state->status.load(), c.statusAfter);
    if (c.statusAfter != c.statusBefore) {
        // A waiting ZVReceive and ZVSend are woken.
        EXPECT_TRUE(state->dataEvent.waitFor(0));
        EXPECT_TRUE(state->windowEvent.waitFor(0));
    }
}

constexpr int32_t kAnswered = 0;
constexpr int32_t kNotSent = ipc::STATUS_NOT_SENT;
constexpr int32_t kTimedOut = ipc::STATUS_TIMED_OUT;

INSTANTIATE_TEST_SUITE_P(
    Cases, EchoOutcome,
    ::testing::Values(
        EchoCase{"Answered", {kAnswered}, TRANSP_OK, false, TRANSP_OK},
        EchoCase{"PartnerNodeGone", {kNotSent}, TRANSP_OK, false, TRANSP_ERROR_DELIVERY},
        EchoCase{
            "ThreeTimeOutsInARow", {kTimedOut, kTimedOut, kTimedOut}, TRANSP_OK, false, TRANSP_OK},
        EchoCase{"FourTimeOutsInARow",
                 {kTimedOut, kTimedOut, kTimedOut, kTimedOut},
                 TRANSP_OK,
                 false,
                 TRANSP_ERROR_DELIVERY},
        EchoCase{"AnAnswerStartsTheCountAgain",
                 {kTimedOut, kTimedOut, kTimedOut, kAnswered, kTimedOut, kTimedOut, kTimedOut},
                 TRANSP_OK,
                 false,
                 TRANSP_OK},
        EchoCase{
            "TheFirstFailureStands", {kNotSent}, TRANSP_ERROR_REFUSED, false, TRANSP_ERROR_REFUSED},
        EchoCase{"OwnShutdownSaysNothing", {kNotSent}, TRANSP_OK, true, TRANSP_OK}),
    [](const ::testing::TestParamInfo<EchoCase>& info) { return info.param.name; });

// closed set (ZVClose lingers) or the node being destroyed: a failed echo is
// this end's own doing and leaves no sticky failure.
TEST(EchoOutcomeWhileClosing, LeavesNoFailure) {
    for (int closing = 0; closing < 2; ++closing) {
        auto state = testing::freshState();
        state->closed.store(closing == 0 ? 1 : 0);
        state->nodeClosing.store(closing == 1 ? 1 : 0);
        noteEchoOutcome(*state, ipc::STATUS_NOT_SENT);
        EXPECT_EQ(state->status.load(), TRANSP_OK) << closing;
    }
}

}  // namespace
}  // namespace zv::transport
