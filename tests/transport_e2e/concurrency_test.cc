// Several host threads in ZVSend and ZVReceive at once on both ends, then
// ZVClose from yet another thread: every packet arrives once and intact, the
// threads waiting in ZVReceive come back with TRANSP_ERROR_CLOSED, and no
// thread hangs. Run under ThreadSanitizer too (label "concurrency"); a race
// the sanitizer finds in a host makes that host's exit status non-zero.
#include <gtest/gtest.h>

#include <string>

#include "tests/transport_e2e/e2e_launch.h"
#include "tests/transport_e2e/e2e_script.h"
#include "tests/transport_e2e/host_process.h"

namespace zv::e2e {
namespace {

// The number after `key` in a step line.
unsigned long countAfter(const std::string& line, const std::string& key) {
    const size_t at = line.find(key);
    return at == std::string::npos ? 0 : std::stoul(line.substr(at + key.size()));
}

struct TrafficCase {
    const char* clock;
    const char* traffic;  // traffic=S:N:R:T:MAX:B, the same on both ends
};

class E2eConcurrency : public ::testing::TestWithParam<TrafficCase> {};

TEST_P(E2eConcurrency, ThreadsOnBothEndsThenCloseFromAnotherThread) {
    const TrafficCase& param = GetParam();
    ScratchDirectory scratch;
    const std::string nameA = uniqueName("ccA");
    const std::string nameC = uniqueName("ccC");
    HostScript a;
    a.option(std::string("clock=") + param.clock);
    const int aOpen = a.step("open=" + nameA + ",");
    // A waits until C's first request has been handled and C is its partner.
    a.step("delivered=request*1");
    const int aTraffic = a.step(std::string("traffic=") + param.traffic);
    const int aDone = a.step("wait");
    const int aClose = a.step("close");
    HostScript c;
    c.option(std::string("clock=") + param.clock);
    c.step("open=" + nameC + "," + nameA);
    const int cTraffic = c.step(std::string("traffic=") + param.traffic);
    const int cDone = c.step("wait");
    const int cClose = c.step("close");

    HostProcess hostA;
    HostProcess hostC;
    ASSERT_NO_FATAL_FAILURE(startPair(&hostA, hostLaunch(a.words(), scratch.file("A.log")), aOpen,
                                      &hostC, hostLaunch(c.words(), scratch.file("C.log"))));
    ASSERT_TRUE(HostProcess::expectWaits({{&hostA, aDone}, {&hostC, cDone}}, 600000))
        << hostA.transcript() << hostC.transcript();
    EXPECT_NE(hostA.transcript().find("step=" + std::to_string(aTraffic) + " traffic"),
              std::string::npos);
    EXPECT_NE(hostC.transcript().find("step=" + std::to_string(cTraffic) + " traffic"),
              std::string::npos);
    hostA.go();
    hostC.go();
    EXPECT_TRUE(hostA.expectStepOk(aClose)) << hostA.transcript();
    EXPECT_TRUE(hostC.expectStepOk(cClose)) << hostC.transcript();
    EXPECT_EQ(hostA.finish(), 0) << hostA.transcript();
    EXPECT_EQ(hostC.finish(), 0) << hostC.transcript();
}

INSTANTIATE_TEST_SUITE_P(Traffic, E2eConcurrency,
                         ::testing::Values(TrafficCase{"virtual", "4:150:3:600:3000:2"},
                                           TrafficCase{"real", "3:200:4:600:9000:3"}),
                         [](const ::testing::TestParamInfo<TrafficCase>& info) {
                             return std::string(info.param.clock);
                         });

// Senders and receivers keep going until their calls fail; a closing thread
// on each end calls ZVClose in the middle of the traffic.
//
// This found a lost wake-up: ZVReceive reset dataEvent after its look at
// `closed`, so a ZVClose between the two left a receiver waiting for good.
TEST(E2eConcurrencyStress, CloseInTheMiddleOfTrafficEndsEveryThread) {
    ScratchDirectory scratch;
    const std::string nameA = uniqueName("csA");
    const std::string nameC = uniqueName("csC");
    HostScript a;
    const int aOpen = a.step("open=" + nameA + ",");
    a.step("delivered=request*1");
    const int aStress = a.step("stress=3:3:300:2000");
    a.step("close");
    HostScript c;
    const int cOpen = c.step("open=" + nameC + "," + nameA);
    c.step("stress=3:3:200:2000");
    c.step("close");
    HostLaunch launchA = hostLaunch(a.words(), scratch.file("A.log"));
    HostLaunch launchC = hostLaunch(c.words(), scratch.file("C.log"));
    setEnvironment(&launchA, "WZVIPC_TIMEOUT_MS", "300");
    setEnvironment(&launchC, "WZVIPC_TIMEOUT_MS", "300");
    HostProcess hostA;
    HostProcess hostC;
    ASSERT_NO_FATAL_FAILURE(startPair(&hostA, launchA, aOpen, &hostC, launchC));
    EXPECT_TRUE(hostC.expectStepOk(cOpen)) << hostC.transcript();
    std::string line;
    EXPECT_TRUE(hostA.expectStepOk(aStress, &line, 600000)) << hostA.transcript();
    // Traffic really flowed before the close.
    EXPECT_GT(countAfter(line, " sent="), 0u) << line;
    EXPECT_GT(countAfter(line, " received="), 0u) << line;
    EXPECT_EQ(hostA.finish(), 0) << hostA.transcript();
    EXPECT_EQ(hostC.finish(), 0) << hostC.transcript();
}

}  // namespace
}  // namespace zv::e2e
