// A partner that would pin the receiving end's memory, attacked for real: a
// hostile node (hostile_partner) becomes the victim's partner and then sends
// data requests the victim's host can never take, far ahead of the next
// packet, huge just ahead of it, or small but sent beside huge duplicates
// in the same buffer. The victim keeps its memory within the
// ring's byte budget, its service thread goes on answering, and the next
// packet still arrives byte for byte. An honest sender of packets far larger
// than the budget is slowed by nothing: no request needs a resend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>

#include "tests/transport_e2e/e2e_launch.h"
#include "tests/transport_e2e/e2e_script.h"
#include "tests/transport_e2e/host_pair_test.h"
#include "tests/transport_e2e/host_process.h"
#include "tests/transport_e2e/record_log_reader.h"

namespace zv::e2e {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kDefaultBudget = 32 * kMiB;

// ThreadSanitizer's shadow memory adds several bytes of resident memory for
// every byte the victim touches; the builds share the test's sanitizer.
#if defined(__SANITIZE_THREAD__)
constexpr uint64_t kShadowFactor = 4;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr uint64_t kShadowFactor = 4;
#else
constexpr uint64_t kShadowFactor = 1;
#endif
#else
constexpr uint64_t kShadowFactor = 1;
#endif

// A line "Name:   1234 kB" of /proc/PID/status, in bytes; 0 when missing.
uint64_t statusBytes(pid_t pid, const std::string& name) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("\n" + name + ":");
    if (at == std::string::npos) {
        return 0;
    }
    return std::stoull(status.substr(at + name.size() + 2)) * 1024;
}

// Runs the hostile partner to its end; its output.
std::string runHostile(const std::string& arguments) {
    const std::string command =
        "WZVIPC32_LIBRARY=" + libraryDirectory() +
        "/libwzvipc32.so WZVIPC_FAULTS= WZVIPC_TIMEOUT_MS= " + binaryDirectory() +
        "/hostile_partner " + arguments;
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        while (fgets(chunk, sizeof chunk, pipe) != nullptr) {
            output += chunk;
        }
        pclose(pipe);
    }
    return output;
}

struct AttackCase {
    const char* name;
    const char* mode;  // far or ahead
    int count;
    uint64_t itemBytes;
};

// Tests are named by the case.
void PrintTo(const AttackCase& c, std::ostream* out) {
    *out << c.name;
}

class E2eHostilePartner : public ::testing::TestWithParam<AttackCase> {};

TEST_P(E2eHostilePartner, MemoryStaysWithinTheBudgetAndTheServiceThreadAnswers) {
    const AttackCase& param = GetParam();
    ScratchDirectory scratch;
    const std::string nameA = uniqueName("hpA");
    const std::string nameH = uniqueName("hpH");
    const std::string first = "0700484831AABB";
    const std::string next = "0900484832CCDDEEFF";
    HostScript a;
    a.option("bound=120000");
    const int aOpen = a.step("open=" + nameA + ",");
    a.step("recv=hex:" + first);
    a.step("recv=hex:" + next);
    const int aDone = a.step("wait");
    a.step("close");
    HostLaunch launch = hostLaunch(a.words(), scratch.file("A.log"));
    // Under AddressSanitizer freed blocks wait in a quarantine of 256 MB and
    // would count as held; without it they are reused as in a plain build.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setEnvironment(&launch, "ASAN_OPTIONS",
                   std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=0");
    HostProcess victim;
    std::string error;
    ASSERT_TRUE(victim.start("A", launch, &error)) << error;
    ASSERT_TRUE(victim.expectStepOk(aOpen)) << victim.transcript();
    const uint64_t before = statusBytes(victim.pid(), "VmRSS");

    const std::string output =
        runHostile(nameH + " " + nameA + " " + param.mode + " " + std::to_string(param.count) +
                   " " + std::to_string(param.itemBytes) + " " + first + " " + next);
    EXPECT_NE(output.find("first=0\n"), std::string::npos) << output;
    EXPECT_NE(output.find("attack sent=" + std::to_string(param.count) + " echo=0\n"),
              std::string::npos)
        << "the victim's service thread stopped answering: " << output;
    EXPECT_NE(output.find("next=0\n"), std::string::npos) << output;
    ASSERT_TRUE(victim.expectWait(aDone)) << victim.transcript() << output;

    const uint64_t peak = statusBytes(victim.pid(), "VmHWM");
    const uint64_t after = statusBytes(victim.pid(), "VmRSS");
    std::printf("victim memory: %llu MB before, peak %llu MB, %llu MB after\n",
                static_cast<unsigned long long>(before / kMiB),
                static_cast<unsigned long long>(peak / kMiB),
                static_cast<unsigned long long>(after / kMiB));
    // The budget, and room for the few buffers on their way through the
    // messaging library at a time (the attacker waits for an echo after each).
    EXPECT_LT(peak, before + kShadowFactor * (kDefaultBudget + 8 * param.itemBytes + 16 * kMiB));
    victim.go();
    EXPECT_EQ(victim.finish(), 0) << victim.transcript();
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, E2eHostilePartner,
    ::testing::Values(AttackCase{"FarAhead", "far", 105, 4 * kMiB},
                      AttackCase{"HugeJustAhead", "ahead", 100, 8 * kMiB},
                      // Held request buffers count whole:
                      // the skipped duplicates too.
                      AttackCase{"SmallItemsInHugeBuffers", "padded", 98, 8 * kMiB}),
    [](const ::testing::TestParamInfo<AttackCase>& info) { return std::string(info.param.name); });

// How many request numbers a host's log shows more than once.
size_t repeatedNumbers(const std::vector<LoggedBuffer>& records) {
    std::map<uint32_t, size_t> seen;
    size_t repeated = 0;
    for (const LoggedBuffer& request : select(records, "out", {kRequest})) {
        repeated += ++seen[request.sequenceOrStatus] == 2 ? 1 : 0;
    }
    return repeated;
}

// The keep-alive requests in a host's log (requests of one item, 00 00)
// numbered before its last data request: the ones the partner's host meets
// on its way to the last packet.
size_t keepAlivesBeforeLastPacket(const std::vector<LoggedBuffer>& records) {
    const std::vector<LoggedBuffer> requests = select(records, "out", {kRequest});
    auto isKeepAlive = [](const LoggedBuffer& request) {
        return request.items.size() == 1 && request.items[0].length == 2 &&
               request.items[0].hex == "0000";
    };
    uint32_t last = 0;
    for (const LoggedBuffer& request : requests) {
        last = isKeepAlive(request) ? last : std::max(last, request.sequenceOrStatus);
    }
    size_t count = 0;
    for (const LoggedBuffer& request : requests) {
        count += isKeepAlive(request) && request.sequenceOrStatus < last ? 1 : 0;
    }
    return count;
}

// The number after "keepalives=" in a host's step line.
size_t keepAlivesTaken(const std::string& line) {
    const size_t at = line.find(" keepalives=");
    return at == std::string::npos ? SIZE_MAX : std::stoul(line.substr(at + 12));
}

class E2eRingBudget : public HostPairTest {};

// Packets of 4 to 8 MiB under the smallest budget: every one but the next is
// over it, so the handler waits for the host each time, and never refuses.
// The sender's timer may find nothing in flight between two packets (while
// its host makes the next one) and send a keep-alive, which the receiving
// host takes as a packet 00 00 in its turn: the ones it passes over are the
// ones the sender numbered before its last packet.
TEST_F(E2eRingBudget, AnHonestSenderOfLargePacketsIsNeverRefused) {
    nameHosts("rbA", "rbC");
    const std::string stream = "rand:4000000-8000000:61*24";
    a.option("keepalive=skip");
    const int aOpen = openA();
    const int aReceived = a.step("recv=" + stream);
    const int aDone = a.step("wait");
    a.step("close");
    openC();
    c.step("send=" + stream);
    const int cDone = c.step("wait");
    c.step("close");
    HostLaunch launchA = hostLaunch(a.words(), scratch.file("A.log"));
    setEnvironment(&launchA, "ZORVIK_RING_BUDGET", "65536");
    ASSERT_NO_FATAL_FAILURE(
        startPair(&hostA, launchA, aOpen, &hostC, hostLaunch(c.words(), scratch.file("C.log"))));
    std::string received;
    ASSERT_TRUE(hostA.expectStepOk(aReceived, &received))
        << hostA.transcript() << hostC.transcript();
    ASSERT_NO_FATAL_FAILURE(endHosts(aDone, cDone));
    const std::vector<LoggedBuffer> sent = readRecordLog(scratch.file("C.log"));
    EXPECT_EQ(repeatedNumbers(sent), 0u) << "a request had to be resent";
    const size_t keepAlives = keepAlivesBeforeLastPacket(sent);
    std::printf("keep-alives between the packets: %zu\n", keepAlives);
    EXPECT_EQ(keepAlivesTaken(received), keepAlives) << received;
}

// A keep-alive between two packets far over the budget, at a moment the test
// chooses: C's virtual clock fires its timer only when the test advances it,
// after the reply to packet 1 and before packet 2. A's host gets packet 1,
// then the two zero bytes of the keep-alive, then packet 2, byte for byte.
TEST_F(E2eRingBudget, AKeepAliveBetweenLargePacketsArrivesInItsTurn) {
    nameHosts("rkA", "rkC");
    const std::string first = "rand:5000000:61";
    const std::string second = "rand:6000000:62";
    const int aOpen = openA();
    a.step("recv=" + first);
    a.step("recv=hex:0000");
    a.step("recv=" + second);
    const int aDone = a.step("wait");
    a.step("close");
    c.option("clock=virtual");
    openC();
    c.step("send=" + first);
    c.step("delivered=reply*1");
    const int cIdle = c.step("wait");
    const int cKeepAliveAnswered = c.step("delivered=reply*2");
    c.step("send=" + second);
    const int cDone = c.step("wait");
    c.step("close");
    HostLaunch launchA = hostLaunch(a.words(), scratch.file("A.log"));
    setEnvironment(&launchA, "ZORVIK_RING_BUDGET", "65536");
    ASSERT_NO_FATAL_FAILURE(
        startPair(&hostA, launchA, aOpen, &hostC, hostLaunch(c.words(), scratch.file("C.log"))));
    ASSERT_TRUE(hostC.expectWait(cIdle)) << hostC.transcript() << hostA.transcript();
    hostC.advance(3001);
    hostC.go();
    ASSERT_TRUE(hostC.expectStepOk(cKeepAliveAnswered)) << hostC.transcript();
    ASSERT_NO_FATAL_FAILURE(endHosts(aDone, cDone));
    const std::vector<LoggedBuffer> requests =
        select(readRecordLog(scratch.file("C.log")), "out", {kRequest});
    std::string all;
    for (const LoggedBuffer& request : requests) {
        all += describe(request) + "\n";
    }
    ASSERT_EQ(requests.size(), 3u) << all;
    EXPECT_EQ(describe(requests[1]), "kind=0 value=2 items=[2:0000]") << all;
    EXPECT_EQ(requests[2].sequenceOrStatus, 3u) << all;
    ASSERT_EQ(requests[2].items.size(), 1u) << all;
    EXPECT_EQ(requests[2].items[0].length, 6000000u) << all;
}

}  // namespace
}  // namespace zv::e2e
