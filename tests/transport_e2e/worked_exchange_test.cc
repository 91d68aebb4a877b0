// The data protocol's worked exchange, message by message, between a calling
// and an answering host over the real messaging library, as the recorder saw
// each end hand buffers to the library and receive them.
//
// C's host sends P1; A's host then sends Q1; C's host sends P2, P3 and P4 in
// quick succession; then both fall silent until their timers send keep-alive
// requests. Both hosts run on the virtual clock, so the node timers fire only
// when the test advances a host's clock; C holds its inbound replies while it
// sends P2 to P4, so that P3 and P4 meet the batch while P2 is in flight.
// After the table, A sends Q2, which shows A's compression switched on.
#include <gtest/gtest.h>

#include <map>

#include "tests/transport_e2e/e2e_launch.h"
#include "tests/transport_e2e/e2e_script.h"
#include "tests/transport_e2e/host_process.h"
#include "tests/transport_e2e/log_expectations.h"
#include "tests/transport_e2e/record_log_reader.h"

namespace zv::e2e {
namespace {

// Small packets. P1, P2, P4, Q1 and Q2 qualify for compression (their first
// two bytes are their length, byte 5 is '$'); P3's first two bytes read 3.
const std::string P1 =
    "0C0050310024"
    "48656C6C6F21";
const std::string Q1 =
    "0A0051310024"
    "51515151";
const std::string P2 =
    "280050320024"
    "6162636162636162636162636162636162636162636162636162636162636162"
    "6361";
const std::string P3 = "03000102030405";
const std::string P4 =
    "1E0050340024"
    "78797A78797A78797A78797A78797A78797A78797A78797A";
const std::string Q2 =
    "140051320024"
    "7171717171717171717171717171";
const std::string kOptions = "03000000";
const std::string kKeepAlive = "0000";

TEST(E2eWorkedExchange, EachEndHandsTheLibraryTheMessagesOfTheTable) {
    ASSERT_EQ(P2.size(), 80u);
    ASSERT_EQ(P4.size(), 60u);
    ASSERT_EQ(Q2.size(), 40u);
    ScratchDirectory scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string nameA = uniqueName("wxA");
    const std::string nameC = uniqueName("wxC");

    HostScript a;
    a.option("clock=virtual");
    const int aOpen = a.step("open=" + nameA + ",");
    const int aP1 = a.step("recv=hex:" + P1);
    const int aAfterP1 = a.step("wait");
    const int aQ1 = a.step("send=hex:" + Q1);
    a.step("recv=hex:" + P2);
    a.step("recv=hex:" + P3);
    const int aP4 = a.step("recv=hex:" + P4);
    const int aKeepAliveIn = a.step("recv=hex:" + kKeepAlive);
    const int aBeforeTick = a.step("wait");
    a.step("advance=45000");
    const int aAfterTick = a.step("wait");
    a.step("delivered=reply*2");
    a.step("send=hex:" + Q2);
    const int aBeforeClose = a.step("wait");
    const int aClose = a.step("close");

    HostScript c;
    c.option("clock=virtual");
    const int cOpen = c.step("open=" + nameC + "," + nameA);
    c.step("send=hex:" + P1);
    const int cAfterP1 = c.step("wait");
    c.step("recv=hex:" + Q1);
    c.step("hold");
    c.step("send=hex:" + P2);
    c.step("send=hex:" + P3);
    c.step("send=hex:" + P4);
    c.step("release");
    c.step("delivered=reply*3");
    const int cBeforeTick = c.step("wait");
    c.step("advance=3000");
    const int cKeepAliveIn = c.step("recv=hex:" + kKeepAlive);
    const int cAfterKeepAlive = c.step("wait");
    c.step("recv=hex:" + Q2);
    const int cBeforeClose = c.step("wait");
    const int cClose = c.step("close");

    const std::string logA = scratch.file("A.log");
    const std::string logC = scratch.file("C.log");
    HostProcess hostA;
    HostProcess hostC;
    ASSERT_NO_FATAL_FAILURE(
        startPair(&hostA, hostLaunch(a.words(), logA), aOpen, &hostC, hostLaunch(c.words(), logC)));
    ASSERT_TRUE(hostC.expectStepOk(cOpen)) << hostC.transcript();

    // Steps 3 and 4: P1 with the option item, answered with the option echo.
    ASSERT_TRUE(hostA.expectStepOk(aP1)) << hostA.transcript();
    ASSERT_TRUE(hostA.expectWait(aAfterP1)) << hostA.transcript();
    ASSERT_TRUE(hostC.expectWait(cAfterP1)) << hostC.transcript();
    // Steps 5 and 6: A's first request, Q1.
    hostA.go();
    ASSERT_TRUE(hostA.expectStepOk(aQ1)) << hostA.transcript();
    // Steps 7 to 11: P2 at once, P3 and P4 batched behind it.
    hostC.go();
    ASSERT_TRUE(hostC.expectWait(cBeforeTick)) << hostC.transcript();
    ASSERT_TRUE(hostA.expectStepOk(aP4)) << hostA.transcript();
    // Step 12: C's timer tick sends the keep-alive numbered 5.
    hostC.go();
    ASSERT_TRUE(hostA.expectStepOk(aKeepAliveIn)) << hostA.transcript();
    ASSERT_TRUE(hostA.expectWait(aBeforeTick)) << hostA.transcript();
    // Step 13: A's timer tick sends the keep-alive numbered 2.
    hostA.go();
    ASSERT_TRUE(hostC.expectStepOk(cKeepAliveIn)) << hostC.transcript();
    ASSERT_TRUE(hostC.expectWait(cAfterKeepAlive)) << hostC.transcript();
    ASSERT_TRUE(hostA.expectWait(aAfterTick)) << hostA.transcript();
    // After the table: Q2 from A, compressed.
    hostA.go();
    ASSERT_TRUE(hostA.expectWait(aBeforeClose)) << hostA.transcript();
    hostC.go();
    ASSERT_TRUE(hostC.expectWait(cBeforeClose)) << hostC.transcript();
    hostA.go();
    hostC.go();
    ASSERT_TRUE(hostA.expectStepOk(aClose)) << hostA.transcript();
    ASSERT_TRUE(hostC.expectStepOk(cClose)) << hostC.transcript();
    EXPECT_EQ(hostA.finish(), 0) << hostA.transcript();
    EXPECT_EQ(hostC.finish(), 0) << hostC.transcript();

    const std::vector<LoggedBuffer> recordsA = readRecordLog(logA);
    const std::vector<LoggedBuffer> recordsC = readRecordLog(logC);

    // Steps 1 and 2: the greeting echo comes before any data.
    const std::vector<LoggedBuffer> outC = select(recordsC, "out", {0, 1, 2, 3});
    ASSERT_FALSE(outC.empty());
    EXPECT_EQ(outC.front().kind, kEchoRequest) << outC.front().line;
    EXPECT_EQ(outC.front().sequenceOrStatus, 240000u);
    EXPECT_TRUE(outC.front().items.empty());
    const std::vector<LoggedBuffer> outA = select(recordsA, "out", {0, 1, 2, 3});
    ASSERT_FALSE(outA.empty());
    EXPECT_EQ(outA.front().kind, kEchoReply) << outA.front().line;
    EXPECT_EQ(outA.front().sequenceOrStatus, 0u);
    EXPECT_EQ(outA.front().correlationId, outC.front().correlationId);
    // The answering side sends echo requests only on its timer, once it has a
    // partner: one at its 45000 ms tick, to C, which C's node answers.
    const std::vector<LoggedBuffer> echoesA = select(recordsA, "out", {kEchoRequest});
    ASSERT_EQ(echoesA.size(), 1u);
    EXPECT_EQ(echoesA[0].sequenceOrStatus, 240000u) << echoesA[0].line;
    EXPECT_TRUE(echoesA[0].items.empty()) << echoesA[0].line;
    EXPECT_EQ(echoesA[0].to, nameC) << echoesA[0].line;
    bool answered = false;
    for (const LoggedBuffer& reply : select(recordsC, "out", {kEchoReply})) {
        answered = answered || reply.correlationId == echoesA[0].correlationId;
    }
    EXPECT_TRUE(answered) << "C's node did not answer A's echo";

    // What each end handed to the library, data requests and their replies.
    EXPECT_EQ(compareSeries(select(recordsC, "out", {kRequest}),
                            {
                                {kRequest, 1, {exact(P1), exact(kOptions)}},  // step 3
                                {kRequest, 2, {compressed(40)}},              // step 7
                                {kRequest, 3, {exact(P3), compressed(30)}},   // step 10
                                {kRequest, 5, {exact(kKeepAlive)}},           // step 12
                            }),
              "");
    EXPECT_EQ(compareSeries(select(recordsA, "out", {kReply}),
                            {
                                {kReply, 0, {exact(kOptions)}},  // step 4
                                {kReply, 0, {}},                 // step 9
                                {kReply, 0, {}},                 // step 11
                                {kReply, 0, {}},                 // to the keep-alive
                            }),
              "");
    EXPECT_EQ(compareSeries(select(recordsA, "out", {kRequest}),
                            {
                                {kRequest, 1, {exact(Q1), exact(kOptions)}},  // step 5
                                {kRequest, 2, {exact(kKeepAlive)}},           // step 13
                                {kRequest, 3, {compressed(20)}},              // Q2
                            }),
              "");
    EXPECT_EQ(compareSeries(select(recordsC, "out", {kReply}),
                            {
                                {kReply, 0, {exact(kOptions)}},  // step 6
                                {kReply, 0, {}},                 // to A's keep-alive
                                {kReply, 0, {}},                 // to Q2
                            }),
              "");

    // Every buffer arrived as it was sent, and every reply answers a request
    // of the other end (the same correlation id, the names swapped).
    for (const auto& [out, in] :
         {std::make_pair(&recordsC, &recordsA), std::make_pair(&recordsA, &recordsC)}) {
        const std::vector<LoggedBuffer> sent = select(*out, "out", {0, 1, 2, 3});
        const std::vector<LoggedBuffer> received = select(*in, "in", {0, 1, 2, 3});
        // Q2 goes out in the batching path, which does not wait for its reply:
        // the last reply a host sent may still be on its way when the other
        // host closes. Anything else must have arrived.
        ASSERT_GE(sent.size(), received.size());
        ASSERT_LE(sent.size() - received.size(), 1u);
        if (sent.size() > received.size()) {
            EXPECT_EQ(sent.back().kind, kReply) << sent.back().line;
        }
        for (size_t i = 0; i < received.size(); ++i) {
            EXPECT_EQ(sent[i].result, "accepted") << sent[i].line;
            EXPECT_EQ(describe(sent[i]), describe(received[i]));
            EXPECT_EQ(sent[i].correlationId, received[i].correlationId);
        }
    }
    // Correlation ids are per process (both counters start from the tick
    // count), so each reply is matched against the other end's requests.
    for (const auto& [replier, requester] :
         {std::make_pair(&recordsA, &recordsC), std::make_pair(&recordsC, &recordsA)}) {
        std::map<uint32_t, const LoggedBuffer*> requests;
        const std::vector<LoggedBuffer> sent = select(*requester, "out", {kRequest, kEchoRequest});
        for (const LoggedBuffer& request : sent) {
            requests[request.correlationId] = &request;
        }
        for (const LoggedBuffer& reply : select(*replier, "out", {kReply, kEchoReply})) {
            const auto request = requests.find(reply.correlationId);
            ASSERT_NE(request, requests.end()) << reply.line;
            EXPECT_EQ(reply.from, request->second->to) << reply.line;
            EXPECT_EQ(reply.to, request->second->from) << reply.line;
            EXPECT_EQ(reply.kind, request->second->kind + 1) << reply.line;
        }
    }
    // The only echo requests are C's: the greeting and the one of its tick.
    EXPECT_EQ(select(recordsC, "out", {kEchoRequest}).size(), 2u);
}

}  // namespace
}  // namespace zv::e2e
