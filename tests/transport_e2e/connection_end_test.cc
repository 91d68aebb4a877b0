// How a connection ends, between two processes: ZVClose lingers until what
// its end sent is answered (or closes at once when the host asks for that),
// each end learns that its partner is gone, and a ZVSend on the answering
// side before any caller arrived is refused without harm.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/transport_e2e/e2e_launch.h"
#include "tests/transport_e2e/e2e_script.h"
#include "tests/transport_e2e/host_pair_test.h"
#include "tests/transport_e2e/host_process.h"
#include "tests/transport_e2e/log_expectations.h"
#include "tests/transport_e2e/record_log_reader.h"

namespace zv::e2e {
namespace {

// Longer than any of these exchanges takes; a step that does not end within
// it never would (it only keeps a broken run from hanging).
constexpr int kStepBoundMs = 30000;

class E2eLinger : public HostPairTest {};

// The calling side's messaging library holds every buffer it sends for
// 200 ms. A ZVClose right after the last ZVSend finds the last requests
// still held: without the linger they died with the node and the answering
// host waited for them for ever.
TEST_F(E2eLinger, ZVCloseRightAfterTheLastSendLosesNothing) {
    nameHosts("lgA", "lgC");
    const std::string stream = "mixed:0-600:51*80";
    const int aOpen = openA();
    const int aRead = a.step("recv=" + stream);
    const int aDone = a.step("wait");
    a.step("close");
    openC();
    const int cSent = c.step("send=" + stream);
    const int cClose = c.step("close");
    const int cDone = c.step("wait");

    HostLaunch launchC = hostLaunch(c.words(), scratch.file("C.log"));
    setEnvironment(&launchC, "WZVIPC_FAULTS", "delay=200-200");
    ASSERT_NO_FATAL_FAILURE(startHosts(aOpen, launchA(), launchC));
    EXPECT_TRUE(hostC.expectStepOk(cSent)) << hostC.transcript();
    EXPECT_TRUE(hostC.expectStepOk(cClose)) << hostC.transcript();
    ASSERT_TRUE(hostA.expectStepOk(aRead, nullptr, kStepBoundMs)) << hostA.transcript();
    ASSERT_NO_FATAL_FAILURE(endHosts(aDone, cDone));

    // Every request C sent was answered before its node went.
    const std::vector<LoggedBuffer> recordsC = readRecordLog(scratch.file("C.log"));
    EXPECT_EQ(select(recordsC, "in", {kReply}).size(), select(recordsC, "out", {kRequest}).size());
}

// ZORVIK_CLOSE_LINGER=0: ZVClose takes the node down at once although the
// request carrying packet 101 waits unanswered (the partner's ring is full
// and its host does not read).
TEST_F(E2eLinger, ImmediateCloseWhenTheHostAsksForIt) {
    nameHosts("icA", "icC");
    a.option("clock=virtual");
    const int aOpen = openA();
    const int aFull = a.step("item=101");
    const int aHeld = a.step("wait");
    a.step("close");
    c.option("clock=virtual");
    openC();
    const int cSent = c.step("send=rand:20-40:5*110");
    const int cClose = c.step("close");
    const int cDone = c.step("wait");

    HostLaunch launchC = hostLaunch(c.words(), scratch.file("C.log"));
    setEnvironment(&launchC, "ZORVIK_CLOSE_LINGER", "0");
    ASSERT_NO_FATAL_FAILURE(startHosts(aOpen, launchA(), launchC));
    ASSERT_TRUE(hostA.expectStepOk(aFull)) << hostA.transcript();
    ASSERT_TRUE(hostA.expectWait(aHeld)) << hostA.transcript();
    EXPECT_TRUE(hostC.expectStepOk(cSent)) << hostC.transcript();
    // A is still held in its wait: nothing of C's has been answered since.
    EXPECT_TRUE(hostC.expectStepOk(cClose, nullptr, kStepBoundMs)) << hostC.transcript();
    ASSERT_TRUE(hostC.expectWait(cDone)) << hostC.transcript();
    finishPair(&hostA, &hostC);
}

// One end's process is killed while the other end only receives; the
// surviving end's next timer tick finds the partner's node gone and its
// waiting ZVReceive returns TRANSP_ERROR_DELIVERY.
struct DeadPartnerCase {
    const char* name;
    bool answeringSurvives;  // else the calling side survives
};

void PrintTo(const DeadPartnerCase& c, std::ostream* out) {
    *out << c.name;
}

class E2eDeadPartner : public HostPairTest,
                       public ::testing::WithParamInterface<DeadPartnerCase> {};

TEST_P(E2eDeadPartner, TheEndThatOnlyReceivesLearnsAtItsNextTick) {
    const DeadPartnerCase& param = GetParam();
    nameHosts("dpA", "dpC");
    const std::string stream = "rand:10-300:7*5";
    // The survivor only receives: the answering side never sends, the
    // calling side sends its first packets and then only receives.
    a.option("clock=virtual");
    const int aOpen = openA();
    a.step("recv=" + stream);
    const int aGot = a.step("wait");
    c.option("clock=virtual");
    openC();
    c.step("send=" + stream);
    const int cSent = c.step("wait");
    HostScript& survivor = param.answeringSurvives ? a : c;
    survivor.step("advance=45000");  // the next timer tick, on either side
    const int learned = survivor.step("take=1000!TRANSP_ERROR_DELIVERY");
    const int done = survivor.step("wait");
    survivor.step("close");

    ASSERT_NO_FATAL_FAILURE(startHosts(aOpen));
    ASSERT_TRUE(HostProcess::expectWaits({{&hostA, aGot}, {&hostC, cSent}}))
        << hostA.transcript() << hostC.transcript();
    HostProcess& victim = param.answeringSurvives ? hostC : hostA;
    HostProcess& host = param.answeringSurvives ? hostA : hostC;
    ASSERT_EQ(::kill(victim.pid(), SIGKILL), 0);
    EXPECT_EQ(victim.finish(), -1);  // killed by the signal
    host.go();
    EXPECT_TRUE(host.expectStepOk(learned, nullptr, kStepBoundMs)) << host.transcript();
    ASSERT_TRUE(host.expectWait(done)) << host.transcript();
    host.go();
    EXPECT_EQ(host.finish(), 0) << host.transcript();
}

INSTANTIATE_TEST_SUITE_P(Ends, E2eDeadPartner,
                         ::testing::Values(DeadPartnerCase{"answeringLearns", true},
                                           DeadPartnerCase{"callingLearns", false}),
                         [](const ::testing::TestParamInfo<DeadPartnerCase>& info) {
                             return std::string(info.param.name);
                         });

class E2eAnsweringSend : public HostPairTest {};

// A ZVSend on the answering side before any caller's request arrived is
// refused with TRANSP_ERROR_CLOSED and changes nothing: no number is spent,
// no failure is kept, and the answering side's first packet later still goes
// as request 1 with the option item, which the caller echoes.
TEST_F(E2eAnsweringSend, BeforeAnyRequestItIsRefusedAndTheConnectionStaysUsable) {
    nameHosts("asA", "asC");
    const std::string P1 = "0700434331AABB";
    const std::string Q1 = "0800414131CCDDEE";
    a.option("clock=virtual");
    openA();
    const int aRefused = a.step("send=hex:" + Q1 + "!TRANSP_ERROR_CLOSED");
    a.step("recv=hex:" + P1);
    const int aSent = a.step("send=hex:" + Q1);
    const int aDone = a.step("wait");
    a.step("close");
    c.option("clock=virtual");
    openC();
    c.step("send=hex:" + P1);
    const int cGot = c.step("recv=hex:" + Q1);
    const int cDone = c.step("wait");
    c.step("close");

    ASSERT_NO_FATAL_FAILURE(startHosts(aRefused));
    EXPECT_TRUE(hostA.expectStepOk(aSent)) << hostA.transcript();
    EXPECT_TRUE(hostC.expectStepOk(cGot)) << hostC.transcript();
    ASSERT_NO_FATAL_FAILURE(endHosts(aDone, cDone));

    EXPECT_EQ(compareSeries(select(readRecordLog(scratch.file("A.log")), "out", {kRequest}),
                            {{kRequest, 1, {exact(Q1), exact("03000000")}}}),
              "");
    EXPECT_EQ(compareSeries(select(readRecordLog(scratch.file("C.log")), "out", {kReply}),
                            {{kReply, 0, {exact("03000000")}}}),
              "");
}

}  // namespace
}  // namespace zv::e2e
