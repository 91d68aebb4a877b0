// Sequence numbers past 2^32 between two processes: both ends start their
// counters just below the wrap (ZORVIK_TEST_SEQUENCE_START), and streams in
// both directions cross it, also through a messaging library that drops,
// duplicates and reorders buffers. Everything arrives once, in order, byte
// for byte, and the options are proposed and echoed once per direction: the
// first request is a state of the connection, not the number 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/transport_e2e/e2e_launch.h"
#include "tests/transport_e2e/e2e_script.h"
#include "tests/transport_e2e/host_pair_test.h"
#include "tests/transport_e2e/host_process.h"
#include "tests/transport_e2e/record_log_reader.h"

namespace zv::e2e {
namespace {

// 150 numbers below the wrap: each stream below crosses it.
constexpr uint32_t kStart = 0xFFFFFF6Au;

// Replies that carry an item: only the echo of a first request does.
size_t repliesWithItems(const std::vector<LoggedBuffer>& records) {
    size_t count = 0;
    for (const LoggedBuffer& reply : select(records, "out", {kReply})) {
        count += reply.items.empty() ? 0 : 1;
    }
    return count;
}

// Whether the host's requests used numbers on both sides of the wrap.
bool crossedTheWrap(const std::vector<LoggedBuffer>& records) {
    bool before = false;
    bool after = false;
    for (const LoggedBuffer& request : select(records, "out", {kRequest})) {
        before = before || request.sequenceOrStatus >= kStart;
        after = after || request.sequenceOrStatus < 1000;
    }
    return before && after;
}

struct WrapCase {
    const char* name;
    const char* faults;  // empty: none
    const char* streamC;
    const char* streamA;
};

// Tests are named by the case.
void PrintTo(const WrapCase& c, std::ostream* out) {
    *out << c.name;
}

class E2eSequenceWrap : public HostPairTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(E2eSequenceWrap, StreamsCrossTheWrapCompleteAndInOrder) {
    const WrapCase& param = GetParam();
    nameHosts("swA", "swC");
    const CrossSteps steps = crossStreams("keepalive=skip", param.streamC, param.streamA);

    HostLaunch launchA = hostLaunch(a.words(), scratch.file("A.log"));
    HostLaunch launchC = hostLaunch(c.words(), scratch.file("C.log"));
    for (HostLaunch* launch : {&launchA, &launchC}) {
        setEnvironment(launch, "ZORVIK_TEST_SEQUENCE_START", std::to_string(kStart));
    }
    // The answering side asks its user (scripted yes) before the first
    // request only: a second prompt would hold the stream up and echo again.
    setEnvironment(&launchA, "WZVIPC_FEATURES", "0x10");
    setEnvironment(&launchA, "ZV_PROMPT", "script:yes");
    std::string seeds;
    if (*param.faults != '\0') {
        std::random_device entropy;
        const uint32_t seedA = entropy();
        const uint32_t seedC = entropy();
        seeds = "seeds A=" + std::to_string(seedA) + " C=" + std::to_string(seedC);
        setEnvironment(&launchA, "WZVIPC_FAULTS",
                       std::string(param.faults) + ",seed=" + std::to_string(seedA));
        setEnvironment(&launchC, "WZVIPC_FAULTS",
                       std::string(param.faults) + ",seed=" + std::to_string(seedC));
        // Above the 1000 ms a reordered buffer may be held back.
        setEnvironment(&launchA, "WZVIPC_TIMEOUT_MS", "1500");
        setEnvironment(&launchC, "WZVIPC_TIMEOUT_MS", "1500");
    }
    SCOPED_TRACE(seeds);
    ASSERT_NO_FATAL_FAILURE(startHosts(steps.aOpen, launchA, launchC));
    ASSERT_TRUE(HostProcess::expectWaits({{&hostA, steps.aDone}, {&hostC, steps.cDone}}, 600000))
        << hostA.transcript() << hostC.transcript();
    finishPair(&hostA, &hostC);

    const std::vector<LoggedBuffer> recordsA = readRecordLog(scratch.file("A.log"));
    const std::vector<LoggedBuffer> recordsC = readRecordLog(scratch.file("C.log"));
    EXPECT_TRUE(crossedTheWrap(recordsC));
    EXPECT_TRUE(crossedTheWrap(recordsA));
    // One echo per direction; under duplicates and resends a first request
    // may come more than once, and each copy is echoed.
    if (*param.faults == '\0') {
        EXPECT_EQ(repliesWithItems(recordsA), 1u);
        EXPECT_EQ(repliesWithItems(recordsC), 1u);
    }
    for (const auto* records : {&recordsA, &recordsC}) {
        for (const LoggedBuffer& reply : select(*records, "out", {kReply})) {
            EXPECT_EQ(reply.sequenceOrStatus, 0u) << describe(reply);
        }
        for (const LoggedBuffer& request : select(*records, "out", {kRequest})) {
            // The option item goes with the first request alone.
            if (request.sequenceOrStatus != kStart) {
                for (size_t i = 1; i < request.items.size(); ++i) {
                    EXPECT_NE(request.items[i].hex, "03000000") << describe(request);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, E2eSequenceWrap,
    ::testing::Values(WrapCase{"Clean", "", "mixed:0-3000:41*400", "rand:1-200:42*300"},
                      WrapCase{"Faults", "drop=0.02,dup=0.05,reorder=0.05", "mixed:0-3000:43*400",
                               "dollar:6-2000:44*300"}),
    [](const ::testing::TestParamInfo<WrapCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zv::e2e
