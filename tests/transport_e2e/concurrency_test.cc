// Several host threads in ZVSend and ZVReceive at once on both ends, then
// ZVClose from yet another thread: every packet arrives once and intact, the
// threads waiting in ZVReceive come back with TRANSP_ERROR_CLOSED, and no
// thread hangs. Run under ThreadSanitizer too (label "concurrency"); a race
// the sanitizer finds in a host makes that host's exit status non-zero.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/transport_e2e/e2e_launch.h"
#include "tests/transport_e2e/e2e_script.h"
#include "tests/transport_e2e/host_pair_test.h"
#include "tests/transport_e2e/host_process.h"
#include "tests/transport_e2e/record_log_reader.h"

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

// Listed by its case, not by its bytes.
void PrintTo(const TrafficCase& c, std::ostream* out) {
    *out << c.clock << " traffic=" << c.traffic;
}

class E2eConcurrency : public HostPairTest, public ::testing::WithParamInterface<TrafficCase> {};

TEST_P(E2eConcurrency, ThreadsOnBothEndsThenCloseFromAnotherThread) {
    const TrafficCase& param = GetParam();
    nameHosts("ccA", "ccC");
    a.option(std::string("clock=") + param.clock);
    const int aOpen = openA();
    // A waits until C's first request has been handled and C is its partner.
    a.step("delivered=request*1");
    const int aTraffic = a.step(std::string("traffic=") + param.traffic);
    const int aDone = a.step("wait");
    const int aClose = a.step("close");
    c.option(std::string("clock=") + param.clock);
    openC();
    const int cTraffic = c.step(std::string("traffic=") + param.traffic);
    const int cDone = c.step("wait");
    const int cClose = c.step("close");

    ASSERT_NO_FATAL_FAILURE(startHosts(aOpen));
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

class E2eConcurrencyStress : public HostPairTest {};

// Senders and receivers keep going until their calls fail; a closing thread
// on each end calls ZVClose in the middle of the traffic.
//
// This found a lost wake-up: ZVReceive reset dataEvent after its look at
// `closed`, so a ZVClose between the two left a receiver waiting for good.
TEST_F(E2eConcurrencyStress, CloseInTheMiddleOfTrafficEndsEveryThread) {
    nameHosts("csA", "csC");
    const int aOpen = openA();
    a.step("delivered=request*1");
    const int aStress = a.step("stress=3:3:300:2000");
    a.step("close");
    const int cOpen = c.step("open=" + nameC + "," + nameA);
    c.step("stress=3:3:200:2000");
    c.step("close");
    HostLaunch launchA = hostLaunch(a.words(), scratch.file("A.log"));
    HostLaunch launchC = hostLaunch(c.words(), scratch.file("C.log"));
    setEnvironment(&launchA, "WZVIPC_TIMEOUT_MS", "300");
    setEnvironment(&launchC, "WZVIPC_TIMEOUT_MS", "300");
    ASSERT_NO_FATAL_FAILURE(startHosts(aOpen, launchA, launchC));
    EXPECT_TRUE(hostC.expectStepOk(cOpen)) << hostC.transcript();
    std::string line;
    EXPECT_TRUE(hostA.expectStepOk(aStress, &line, 600000)) << hostA.transcript();
    // Traffic really flowed before the close.
    EXPECT_GT(countAfter(line, " sent="), 0u) << line;
    EXPECT_GT(countAfter(line, " received="), 0u) << line;
    EXPECT_EQ(hostA.finish(), 0) << hostA.transcript();
    EXPECT_EQ(hostC.finish(), 0) << hostC.transcript();
}

// The numbers after "taken=" in a stress step's line: how many packets each
// sender thread was told were taken.
std::vector<uint32_t> takenCounts(const std::string& line) {
    std::vector<uint32_t> counts;
    const size_t at = line.find(" taken=");
    if (at == std::string::npos) {
        return counts;
    }
    size_t position = at + 7;
    while (position < line.size() && std::isdigit(static_cast<unsigned char>(line[position]))) {
        size_t end = position;
        counts.push_back(static_cast<uint32_t>(std::stoul(line.substr(position), &end)));
        position += end;
        if (position < line.size() && line[position] == ',') {
            ++position;
        }
    }
    return counts;
}

uint32_t hexU32Le(const std::string& hex, size_t byteOffset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 |
                static_cast<uint32_t>(std::stoul(hex.substr((byteOffset + i) * 2, 2), nullptr, 16));
    }
    return value;
}

// Empty when every packet that a sender of `side` was told was taken (sender
// t's packets 0 to counts[t] - 1) is an item of a request this end handed to
// the messaging library (the recorder's log of it, resends included).
std::string packetsNotHandedOver(const std::string& log, uint32_t side,
                                 const std::vector<uint32_t>& counts) {
    std::set<std::pair<uint32_t, uint32_t>> handed;
    for (const LoggedBuffer& request : select(readRecordLog(log), "out", {kRequest})) {
        for (const LoggedItem& item : request.items) {
            // The tag: "ZVTG", u32 length, u32 side, u32 thread, u32 index.
            if (item.hex.size() >= 40 && item.hex.compare(0, 8, "5A565447") == 0 &&
                hexU32Le(item.hex, 8) == side) {
                handed.emplace(hexU32Le(item.hex, 12), hexU32Le(item.hex, 16));
            }
        }
    }
    for (uint32_t thread = 0; thread < counts.size(); ++thread) {
        for (uint32_t index = 0; index < counts[thread]; ++index) {
            if (handed.count({thread, index}) == 0) {
                return "packet " + std::to_string(thread) + "/" + std::to_string(index) +
                       " was taken but never handed to the messaging library";
            }
        }
    }
    return "";
}

// ZVClose from a thread of its own while three threads send: every packet
// that ZVSend reported taken went to the messaging library, on both ends.
// (A ZVSend that took sendLock between ZVClose's hand-over of the batch and
// its setting of closed used to start a batch that the node's destruction
// then dropped.) A few rounds, since each meets the close at another point.
TEST_F(E2eConcurrencyStress, EveryPacketTakenBeforeTheCloseIsHandedOver) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ScratchDirectory scratch;
        const std::string nameA = uniqueName("chA");
        const std::string nameC = uniqueName("chC");
        HostScript a;
        const int aOpen = a.step("open=" + nameA + ",");
        a.step("delivered=request*1");
        const int aStress = a.step("stress=3:2:1000000:400");
        a.step("close");
        HostScript c;
        c.step("open=" + nameC + "," + nameA);
        const int cStress = c.step("stress=3:2:" + std::to_string(100 + 150 * round) + ":400");
        c.step("close");
        HostLaunch launchA = hostLaunch(a.words(), scratch.file("A.log"));
        HostLaunch launchC = hostLaunch(c.words(), scratch.file("C.log"));
        for (HostLaunch* launch : {&launchA, &launchC}) {
            setEnvironment(launch, "ZV_RECORD_BYTES", "20");
            setEnvironment(launch, "WZVIPC_TIMEOUT_MS", "300");
        }
        HostProcess hostA;
        HostProcess hostC;
        ASSERT_NO_FATAL_FAILURE(startPair(&hostA, launchA, aOpen, &hostC, launchC));
        std::string lineA;
        std::string lineC;
        ASSERT_TRUE(hostC.expectStepOk(cStress, &lineC, 600000)) << hostC.transcript();
        ASSERT_TRUE(hostA.expectStepOk(aStress, &lineA, 600000)) << hostA.transcript();
        const auto sideA = static_cast<uint32_t>(hostA.pid());  // the tags' side
        const auto sideC = static_cast<uint32_t>(hostC.pid());
        EXPECT_EQ(hostA.finish(), 0) << hostA.transcript();
        EXPECT_EQ(hostC.finish(), 0) << hostC.transcript();
        EXPECT_EQ(packetsNotHandedOver(scratch.file("C.log"), sideC, takenCounts(lineC)), "")
            << lineC;
        EXPECT_EQ(packetsNotHandedOver(scratch.file("A.log"), sideA, takenCounts(lineA)), "")
            << lineA;
        EXPECT_EQ(takenCounts(lineC).size(), 3u) << lineC;
    }
}

}  // namespace
}  // namespace zv::e2e
