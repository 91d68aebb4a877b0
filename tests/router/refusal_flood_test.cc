// A client that connects to a router's port over and over and never
// authenticates: every attempt is refused and counted, but the router's log
// gets a bounded number of lines about them instead of one each.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "messaging/zvipcd/refusal_log.h"
#include "tests/router/lab_fixture.h"

namespace zv::routertest {
namespace {

constexpr size_t kBeta = 0;
constexpr int kAttempts = 300;

// Connects to address:port from inside the namespace netns `attempts` times,
// each time sending a line that is no TLS and closing. Returns how many
// connections were made.
int flood(const std::string& netns, const std::string& address, int attempts) {
    int made = 0;
    std::thread([&] {
        // setns changes the namespace of this thread only.
        const int ns = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
            return;
        }
        ::close(ns);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kRouterPort);
        ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        for (int i = 0; i < attempts; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                continue;
            }
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
                ++made;
                (void)!::write(fd, "hello, no TLS here\n", 19);
            }
            ::close(fd);
        }
    }).join();
    return made;
}

TEST_F(LabTest, AFloodOfRefusedConnectionsGivesABoundedNumberOfLines) {
    std::string error;
    ASSERT_TRUE(lab_.create({"beta", "gamma"}, &error)) << error;
    LabProcess* beta = lab_.startRouter(kBeta, lab_.writeConfig(kBeta, {1}));
    ASSERT_NE(beta, nullptr);
    ASSERT_TRUE(beta->waitStderr("listening on"));

    const auto begin = std::chrono::steady_clock::now();
    const int made = flood(lab_.net().netns(1), lab_.net().address(kBeta), kAttempts);
    ASSERT_GT(made, 0);
    // Every attempt is refused and counted, logged or not.
    long refused = -1;
    for (int query = 0; query < 5000 && refused < made; ++query) {
        refused = statusValue(kBeta, "refused");
    }
    ASSERT_GE(refused, made);
    const auto elapsed = std::chrono::steady_clock::now() - begin;

    // What the log may hold for the time the flood took: the first lines of
    // each interval and one summary line per interval.
    const long intervals =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() /
                          zvipcd::kRefusalLogIntervalMs) +
        1;
    // Everything the router logged comes before its last line.
    beta->signal(SIGTERM);
    ASSERT_TRUE(beta->waitStderr("stopping"));
    long lines = 0;
    for (const std::string& line : beta->stderrLines()) {
        if (line.find("refused connection") != std::string::npos) {
            ++lines;
        }
    }
    EXPECT_LE(lines, intervals * static_cast<long>(zvipcd::kRefusalLinesPerInterval + 1))
        << made << " connections refused";
    EXPECT_GE(lines, 1) << "the first refusal is logged";
}

}  // namespace
}  // namespace zv::routertest
