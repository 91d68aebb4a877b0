// Resending under lost replies: the same sequence with a new correlation id,
// at most four times; the fourth time-out gives TRANSP_ERROR_DELIVERY; copies
// of items already delivered are stored and expanded nothing twice; the
// status stays until a later request is answered REPLY_OK.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "tests/transport_e2e/e2e_launch.h"
#include "tests/transport_e2e/e2e_script.h"
#include "tests/transport_e2e/host_pair_test.h"
#include "tests/transport_e2e/host_process.h"
#include "tests/transport_e2e/log_expectations.h"
#include "tests/transport_e2e/record_log_reader.h"

namespace zv::e2e {
namespace {

const std::string P1 =
    "0C0050310024"
    "48656C6C6F21";

// The copies C sent of each request number, in order.
std::map<uint32_t, std::vector<LoggedBuffer>> copiesByNumber(const std::vector<LoggedBuffer>& out) {
    std::map<uint32_t, std::vector<LoggedBuffer>> copies;
    for (const LoggedBuffer& request : select(out, "out", {kRequest})) {
        copies[request.sequenceOrStatus].push_back(request);
    }
    return copies;
}

// Every copy carries the same items as the first, and its own correlation id.
void expectFaithfulCopies(const std::vector<LoggedBuffer>& copies) {
    std::set<uint32_t> ids;
    for (const LoggedBuffer& copy : copies) {
        EXPECT_EQ(describe(copy), describe(copies.front()));
        EXPECT_EQ(copy.to, copies.front().to);
        EXPECT_TRUE(ids.insert(copy.correlationId).second) << copy.line;
    }
}

class E2eResend : public HostPairTest {};

TEST_F(E2eResend, TheFourthTimeOutGivesDeliveryFailure) {
    nameHosts("rsA", "rsC");
    // A's library loses everything A sends, so no reply ever reaches C.
    const int aOpen = openA();
    a.step("recv=hex:" + P1);
    const int aAllCopies = a.step("arrived=request:1*4");
    const int aDone = a.step("wait");
    a.step("close");
    openC();
    // The first time-out resends in the background and lets ZVSend return.
    const int cSend = c.step("send=hex:" + P1);
    // The fourth is a failure, which wakes a waiting ZVReceive.
    const int cFailed = c.step("take=64!TRANSP_ERROR_DELIVERY");
    const int cSticky = c.step("send=hex:01!TRANSP_ERROR_DELIVERY");
    const int cDone = c.step("wait");
    c.step("close");

    HostLaunch launchA = hostLaunch(a.words(), scratch.file("A.log"));
    setEnvironment(&launchA, "WZVIPC_FAULTS", "drop=1");
    HostLaunch launchC = hostLaunch(c.words(), scratch.file("C.log"));
    setEnvironment(&launchC, "WZVIPC_TIMEOUT_MS", "200");
    ASSERT_NO_FATAL_FAILURE(startHosts(aOpen, launchA, launchC));
    EXPECT_TRUE(hostC.expectStepOk(cSend)) << hostC.transcript();
    EXPECT_TRUE(hostC.expectStepOk(cFailed)) << hostC.transcript();
    EXPECT_TRUE(hostC.expectStepOk(cSticky)) << hostC.transcript();
    EXPECT_TRUE(hostA.expectStepOk(aAllCopies)) << hostA.transcript();
    ASSERT_NO_FATAL_FAILURE(endHosts(aDone, cDone));

    const auto copies = copiesByNumber(readRecordLog(scratch.file("C.log")));
    ASSERT_EQ(copies.size(), 1u);  // nothing but request 1: the sticky status sends nothing
    ASSERT_EQ(copies.at(1).size(), 4u);
    expectFaithfulCopies(copies.at(1));
    EXPECT_EQ(
        compareSeries({copies.at(1).front()}, {{kRequest, 1, {exact(P1), exact("03000000")}}}), "");
    // A answered every copy; its library lost each answer.
    EXPECT_EQ(select(readRecordLog(scratch.file("A.log")), "out", {kReply}).size(), 4u);
}

TEST_F(E2eResend, CopiesOfDeliveredItemsAreStoredAndExpandedNothingTwice) {
    nameHosts("rdA", "rdC");
    // A loses its first answer to request 1 and its first two answers to
    // request 2, whose items are compressed.
    const std::string stream = "dollar:10-3000:9*60";
    a.option("keepalive=skip");
    const int aOpen = openA();
    a.step("recv=dollar:40:1");
    a.step("recv=" + stream);
    const int aDone = a.step("wait");
    a.step("close");
    openC();
    c.step("send=dollar:40:1");
    // The answer to the second copy of request 1 switches the options on.
    c.step("delivered=reply*1");
    c.step("send=" + stream);
    const int cDone = c.step("wait");
    c.step("close");

    HostLaunch launchA = hostLaunch(a.words(), scratch.file("A.log"));
    setEnvironment(&launchA, "ZV_RECORD_DROP_REPLIES", "1x1,2x2");
    HostLaunch launchC = hostLaunch(c.words(), scratch.file("C.log"));
    setEnvironment(&launchC, "WZVIPC_TIMEOUT_MS", "300");
    ASSERT_NO_FATAL_FAILURE(startHosts(aOpen, launchA, launchC));
    ASSERT_NO_FATAL_FAILURE(endHosts(aDone, cDone));

    const auto copies = copiesByNumber(readRecordLog(scratch.file("C.log")));
    ASSERT_EQ(copies.at(1).size(), 2u);
    ASSERT_EQ(copies.at(2).size(), 3u);
    expectFaithfulCopies(copies.at(1));
    expectFaithfulCopies(copies.at(2));
    // Request 2 went after the options were on: its items are compressed.
    EXPECT_EQ(copies.at(2).front().items.at(0).hex.compare(0, 8, "0000FFFF"), 0)
        << copies.at(2).front().line;
    size_t dropped = 0;
    for (const LoggedBuffer& reply :
         select(readRecordLog(scratch.file("A.log")), "out", {kReply})) {
        dropped += reply.result == "dropped" ? 1 : 0;
    }
    EXPECT_EQ(dropped, 3u);
}

// The status stays a failure until a later request is answered REPLY_OK.
// Virtual clocks and a 1000 ms time-out let the test expire each copy, and
// fire C's 3000 ms timer, exactly when it advances C's clock:
//   advance 1: copy 1 of request 1 expires, copy 2 goes; ZVSend(P1) returns
//   advance 2: copy 2 expires, copy 3 goes (timer at 998 ms left)
//   advance 3: copy 3 expires, copy 4 goes; the timer fires: keep-alive 3
//   advance 4: copy 4 expires: TRANSP_ERROR_DELIVERY (timer not due)
//   advance 5: the timer fires: keep-alive 4, answered REPLY_OK: status 0
TEST_F(E2eResend, TheStatusStaysUntilALaterRequestIsAnsweredOk) {
    nameHosts("ssA", "ssC");
    const std::string P2 = "0300AABBCC";
    const std::string P3 = "0300DDEEFF";
    a.option("clock=virtual");
    const int aOpen = openA();
    const int aP1 = a.step("recv=hex:" + P1);
    const int aCopy2 = a.step("arrived=request:1*2");
    const int aCopy3 = a.step("arrived=request:1*3");
    const int aCopy4 = a.step("arrived=request:1*4");
    a.step("recv=hex:" + P2);
    a.step("recv=hex:0000");
    a.step("recv=hex:0000");
    const int aP3 = a.step("recv=hex:" + P3);
    const int aDone = a.step("wait");
    a.step("close");
    c.option("clock=virtual");
    const int cOpen = c.step("open=" + nameC + "," + nameA);
    const int cP1 = c.step("send=hex:" + P1);
    const int cP2 = c.step("send=hex:" + P2);
    const int cKeepAliveAnswered = c.step("delivered=reply*2");
    const int cBeforeFailure = c.step("wait");
    const int cFailed = c.step("take=16!TRANSP_ERROR_DELIVERY");
    c.step("send=hex:" + P3 + "!TRANSP_ERROR_DELIVERY");
    c.step("take=16!TRANSP_ERROR_DELIVERY");
    const int cBeforeReset = c.step("wait");
    c.step("delivered=reply*3");
    const int cP3 = c.step("send=hex:" + P3);
    const int cDone = c.step("wait");
    c.step("close");

    HostLaunch launchA = hostLaunch(a.words(), scratch.file("A.log"));
    setEnvironment(&launchA, "ZV_RECORD_DROP_REPLIES", "1");
    HostLaunch launchC = hostLaunch(c.words(), scratch.file("C.log"));
    setEnvironment(&launchC, "WZVIPC_TIMEOUT_MS", "1000");
    ASSERT_NO_FATAL_FAILURE(startHosts(aOpen, launchA, launchC));
    ASSERT_TRUE(hostC.expectStepOk(cOpen)) << hostC.transcript();
    ASSERT_TRUE(hostA.expectStepOk(aP1)) << hostA.transcript();
    hostC.advance(1001);
    ASSERT_TRUE(hostC.expectStepOk(cP1)) << hostC.transcript();
    ASSERT_TRUE(hostC.expectStepOk(cP2)) << hostC.transcript();
    ASSERT_TRUE(hostA.expectStepOk(aCopy2)) << hostA.transcript();
    hostC.advance(1001);
    ASSERT_TRUE(hostA.expectStepOk(aCopy3)) << hostA.transcript();
    hostC.advance(1001);
    ASSERT_TRUE(hostA.expectStepOk(aCopy4)) << hostA.transcript();
    ASSERT_TRUE(hostC.expectStepOk(cKeepAliveAnswered)) << hostC.transcript();
    ASSERT_TRUE(hostC.expectWait(cBeforeFailure)) << hostC.transcript();
    hostC.go();
    hostC.advance(1001);
    ASSERT_TRUE(hostC.expectStepOk(cFailed)) << hostC.transcript();
    ASSERT_TRUE(hostC.expectWait(cBeforeReset)) << hostC.transcript();
    hostC.advance(2000);
    hostC.go();
    ASSERT_TRUE(hostC.expectStepOk(cP3)) << hostC.transcript();
    ASSERT_TRUE(hostA.expectStepOk(aP3)) << hostA.transcript();
    ASSERT_NO_FATAL_FAILURE(endHosts(aDone, cDone));

    const auto copies = copiesByNumber(readRecordLog(scratch.file("C.log")));
    ASSERT_EQ(copies.at(1).size(), 4u);
    expectFaithfulCopies(copies.at(1));
    std::vector<LoggedBuffer> firsts;
    for (const auto& entry : copies)
        firsts.push_back(entry.second.front());
    EXPECT_EQ(compareSeries(firsts,
                            {
                                {kRequest, 1, {exact(P1), exact("03000000")}},
                                {kRequest, 2, {exact(P2)}},
                                {kRequest, 3, {exact("0000")}},
                                {kRequest, 4, {exact("0000")}},
                                {kRequest, 5, {exact(P3)}},
                            }),
              "");
    for (uint32_t number = 2; number <= 5; ++number) {
        EXPECT_EQ(copies.at(number).size(), 1u) << number;
    }
}

}  // namespace
}  // namespace zv::e2e
