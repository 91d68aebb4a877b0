// Long random streams through a messaging library that drops, duplicates and
// reorders buffers: everything arrives, once, in order and byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>

#include "tests/transport_e2e/e2e_launch.h"
#include "tests/transport_e2e/e2e_script.h"
#include "tests/transport_e2e/host_pair_test.h"
#include "tests/transport_e2e/host_process.h"
#include "tests/transport_e2e/record_log_reader.h"

namespace zv::e2e {
namespace {

// How many request numbers a host's log shows more than once (resends, or
// the library's duplicates of what the recorder passed on once).
size_t repeatedNumbers(const std::vector<LoggedBuffer>& records, const std::string& direction) {
    std::map<uint32_t, size_t> seen;
    for (const LoggedBuffer& request : select(records, direction, {kRequest})) {
        ++seen[request.sequenceOrStatus];
    }
    size_t repeated = 0;
    for (const auto& entry : seen) {
        repeated += entry.second > 1 ? 1 : 0;
    }
    return repeated;
}

struct FaultCase {
    const char* faults;
    const char* streamC;  // C to A
    const char* streamA;  // A to C
};

// Listed by its case, not by its bytes.
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.faults;
}

class E2eFaultStream : public HostPairTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(E2eFaultStream, BothDirectionsArriveCompleteInOrderAndExact) {
    const FaultCase& param = GetParam();
    nameHosts("fsA", "fsC");
    const CrossSteps steps = crossStreams("keepalive=skip", param.streamC, param.streamA);

    HostLaunch launchA = hostLaunch(a.words(), scratch.file("A.log"));
    HostLaunch launchC = hostLaunch(c.words(), scratch.file("C.log"));
    std::random_device entropy;
    const uint32_t seedA = entropy();
    const uint32_t seedC = entropy();
    SCOPED_TRACE("seeds A=" + std::to_string(seedA) + " C=" + std::to_string(seedC));
    setEnvironment(&launchA, "WZVIPC_FAULTS",
                   std::string(param.faults) + ",seed=" + std::to_string(seedA));
    setEnvironment(&launchC, "WZVIPC_FAULTS",
                   std::string(param.faults) + ",seed=" + std::to_string(seedC));
    // Longer than the 1000 ms a reordered buffer may be held back, so that
    // only losses make requests time out.
    setEnvironment(&launchA, "WZVIPC_TIMEOUT_MS", "1500");
    setEnvironment(&launchC, "WZVIPC_TIMEOUT_MS", "1500");
    ASSERT_NO_FATAL_FAILURE(startHosts(steps.aOpen, launchA, launchC));
    ASSERT_TRUE(HostProcess::expectWaits({{&hostA, steps.aDone}, {&hostC, steps.cDone}}, 600000))
        << hostA.transcript() << hostC.transcript();
    finishPair(&hostA, &hostC);
    // The faults really struck: some requests, in one direction or the
    // other, went more than once.
    const std::vector<LoggedBuffer> logA = readRecordLog(scratch.file("A.log"));
    const std::vector<LoggedBuffer> logC = readRecordLog(scratch.file("C.log"));
    const size_t towardA = repeatedNumbers(logC, "out") + repeatedNumbers(logA, "in");
    const size_t towardC = repeatedNumbers(logA, "out") + repeatedNumbers(logC, "in");
    EXPECT_GT(towardA + towardC, 0u)
        << select(logC, "out", {kRequest}).size() << " requests C to A, "
        << select(logA, "out", {kRequest}).size() << " A to C";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, E2eFaultStream,
    ::testing::Values(
        FaultCase{"drop=0.02,dup=0.05,reorder=0.05", "mixed:0-9000:21*700", "mixed:0-3000:22*400"},
        FaultCase{"drop=0.03", "dollar:6-5000:23*500", "rand:1-200:24*500"},
        FaultCase{"dup=0.3,reorder=0.2", "mixed:0-2000:25*600", "dollar:100-800:26*300"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::to_string(info.index); });

class E2eFaultStreamDuplicates : public HostPairTest {};

// Every buffer C sends arrives twice, and A's host takes nothing until 90
// packets are in: the second copy of each request finds its items still
// waiting in the ring. Were such items stored again, their copies would hold
// ring slots for good and the ring would fill before item 90 could come.
TEST_F(E2eFaultStreamDuplicates, CopiesOfItemsStillInTheRingTakeNoSlot) {
    nameHosts("fdA", "fdC");
    const std::string stream = "mixed:0-400:31*400";
    a.option("clock=virtual");
    a.option("bound=30000");
    const int aOpen = openA();
    const int aNinety = a.step("item=90");
    const int aRead = a.step("recv=" + stream);
    const int aDone = a.step("wait");
    a.step("close");
    c.option("clock=virtual");
    openC();
    const int cSent = c.step("send=" + stream);
    const int cDone = c.step("wait");
    c.step("close");

    HostLaunch launchC = hostLaunch(c.words(), scratch.file("C.log"));
    setEnvironment(&launchC, "WZVIPC_FAULTS", "dup=1");
    ASSERT_NO_FATAL_FAILURE(startHosts(aOpen, launchA(), launchC));
    ASSERT_TRUE(hostA.expectStepOk(aNinety)) << hostA.transcript();
    ASSERT_TRUE(hostA.expectStepOk(aRead)) << hostA.transcript();
    ASSERT_TRUE(hostC.expectStepOk(cSent)) << hostC.transcript();
    ASSERT_TRUE(HostProcess::expectWaits({{&hostA, aDone}, {&hostC, cDone}}))
        << hostA.transcript() << hostC.transcript();
    // A has every request once by now, but the second copy of the last ones
    // may still be on its way: A waits for all of them before it closes,
    // since a copy that comes after the close is rightly never seen.
    std::set<uint32_t> distinct;
    for (const LoggedBuffer& request :
         select(readRecordLog(scratch.file("A.log")), "in", {kRequest})) {
        distinct.insert(request.sequenceOrStatus);
    }
    const std::string copies = "request*" + std::to_string(2 * distinct.size());
    hostA.sendLine("arrived " + copies);
    std::string answer;
    ASSERT_TRUE(hostA.expectLine("arrived " + copies, &answer)) << hostA.transcript();
    EXPECT_NE(answer.find("result=ok"), std::string::npos) << hostA.transcript();
    finishPair(&hostA, &hostC);
    // Every request reached A twice.
    const std::vector<LoggedBuffer> in =
        select(readRecordLog(scratch.file("A.log")), "in", {kRequest});
    const std::vector<LoggedBuffer> out =
        select(readRecordLog(scratch.file("C.log")), "out", {kRequest});
    EXPECT_EQ(in.size(), 2 * out.size());
}

}  // namespace
}  // namespace zv::e2e
