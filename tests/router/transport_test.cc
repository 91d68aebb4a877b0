// The transport between systems: two test hosts (tests/host/zv_test_host) on
// two systems, each with its router, carry packets there and back byte for
// byte; the answering side's consent prompt names the calling system; a
// third system is answered busy; a system whose router cannot authenticate
// reaches nobody; a router restarted in the middle of a session, while its
// side sends, costs resends: the session goes on, byte for byte.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/router/host_fixture.h"

namespace zv::routertest {
namespace {

constexpr size_t kAlpha = 0;
constexpr size_t kBeta = 1;
constexpr size_t kGamma = 2;

class TransportTest : public HostTest {};

TEST_F(TransportTest, PacketsThereAndBackByteExact) {
    startLinked({"alpha", "beta"});
    const std::string there = "mixed:1-6000:11*60";
    const std::string back = "mixed:1-6000:12*60";
    auto beta = answering(kBeta, {"recv=" + there, "send=" + back, "wait", "close"});
    auto alpha = host(
        kAlpha, {"open=caller,beta::answer", "send=" + there, "recv=" + back, "info", "close"});
    expectOk(*alpha, "alpha");
    ASSERT_TRUE(beta->waitStdout(" wait"));
    ASSERT_TRUE(beta->writeLine("go"));
    expectOk(*beta, "beta");
    auto info = alpha->waitStdout(" info ");
    ASSERT_TRUE(info);
    EXPECT_EQ(wordOf(*info, "text"), "\"Local\"");
}

struct PromptCase {
    const char* label;
    bool desktop;  // a stand-in dialog that records its text, else script:yes
};

// Listed by its case name, not by its bytes.
void PrintTo(const PromptCase& c, std::ostream* out) {
    *out << c.label;
}

class PromptTest : public TransportTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PromptTest, AnsweringSideSeesTheCallingSystem) {
    startLinked({"alpha", "beta"});
    std::vector<std::string> env = recorded("beta");
    env.push_back("WZVIPC_FEATURES=16");
    const std::string seen = lab_.certs().directory() + "/dialog-text";
    if (GetParam().desktop) {
        const std::string dir = lab_.certs().directory() + "/bin";
        ::mkdir(dir.c_str(), 0755);
        {
            std::ofstream zenity(dir + "/zenity");
            zenity << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << seen
                   << "\nexit 0\n";
        }
        ::chmod((dir + "/zenity").c_str(), 0755);
        env.push_back("ZV_PROMPT=desktop");
        env.push_back("DISPLAY=:97");
        env.push_back("PATH=" + dir + ":/usr/bin:/bin");
    } else {
        env.push_back("ZV_PROMPT=script:yes");
    }
    auto beta = answering(kBeta, {"recv=hex:0102030405", "wait", "close"}, env);
    auto alpha = host(kAlpha, {"open=caller,beta::answer", "send=hex:0102030405", "close"});
    expectOk(*alpha, "alpha");
    ASSERT_TRUE(beta->waitStdout(" wait"));
    ASSERT_TRUE(beta->writeLine("go"));
    expectOk(*beta, "beta");
    // The partner the answering side took, as its node saw the request: the
    // prompt shows it cut at its last "::", the calling system.
    const std::vector<std::string> senders = inboundSenders("beta");
    ASSERT_FALSE(senders.empty());
    for (const std::string& sender : senders) {
        EXPECT_EQ(sender, "alpha::caller");
    }
    if (GetParam().desktop) {
        std::ifstream text(seen);
        std::stringstream all;
        all << text.rdbuf();
        EXPECT_NE(all.str().find("--text=alpha: "), std::string::npos) << all.str();
    }
}

INSTANTIATE_TEST_SUITE_P(Providers, PromptTest,
                         ::testing::Values(PromptCase{"Script", false}, PromptCase{"Dialog", true}),
                         [](const ::testing::TestParamInfo<PromptCase>& info) {
                             return info.param.label;
                         });

TEST_F(TransportTest, ThirdSystemAnsweredBusy) {
    startLinked({"alpha", "beta", "gamma"});
    auto beta = answering(kBeta, {"recv=hex:0A*2", "wait", "close"}, recorded("beta"));
    auto alpha =
        host(kAlpha, {"open=caller,beta::answer", "send=hex:0A", "wait", "send=hex:0A", "close"});
    ASSERT_TRUE(alpha->waitStdout(" wait"));
    // Alpha is beta's partner now; gamma's request is turned away and
    // alpha's connection goes on undisturbed.
    auto gamma =
        host(kGamma, {"open=caller,beta::answer", "send=hex:0B!TRANSP_ERROR_BUSY", "close"});
    expectOk(*gamma, "gamma");
    ASSERT_TRUE(alpha->writeLine("go"));
    expectOk(*alpha, "alpha");
    ASSERT_TRUE(beta->waitStdout(" wait"));
    ASSERT_TRUE(beta->writeLine("go"));
    expectOk(*beta, "beta");
    const std::vector<std::string> senders = inboundSenders("beta");
    EXPECT_NE(std::find(senders.begin(), senders.end(), "gamma::caller"), senders.end());
}

TEST_F(TransportTest, SystemWithAStrangersCertificateReachesNobody) {
    std::string error;
    ASSERT_TRUE(lab_.create({"alpha", "beta"}, &error)) << error;
    ASSERT_TRUE(lab_.certs().issue("alpha-stranger", "alpha", true, &error)) << error;
    ASSERT_NE(lab_.startRouter(kBeta, lab_.writeConfig(kBeta, {kAlpha})), nullptr);
    ASSERT_NE(lab_.startRouter(kAlpha, lab_.writeConfig(kAlpha, {kBeta}, "alpha-stranger")),
              nullptr);
    ASSERT_TRUE(lab_.router(kBeta)->waitStderr("refused connection from"));
    auto beta = answering(kBeta, {"recv=hex:01", "close"});
    // Short time-outs: the echo of the open and every resend go unanswered.
    // The first send returns after its first time-out, the resends go on in
    // the background; a receive returns the failure once they have run out.
    auto alpha = host(
        kAlpha,
        {"open=caller,beta::answer", "send=hex:01", "recv=hex:FF!TRANSP_ERROR_DELIVERY", "close"},
        {"WZVIPC_TIMEOUT_MS=300"});
    expectOk(*alpha, "alpha");
    if (std::getenv("ZV_ROUTER_TEST_VERBOSE") != nullptr) {
        for (size_t i : {kAlpha, kBeta}) {
            for (const std::string& line : lab_.router(i)->stderrLines()) {
                std::fprintf(stderr, "router %zu: %s\n", i, line.c_str());
            }
        }
    }
    EXPECT_EQ(statusValue(kBeta, "net_in"), 0);
    EXPECT_EQ(statusValue(kBeta, "local_out"), 0);
}

// The outbound requests (kind 0) in a host's record so far.
size_t outboundRequests(const std::string& log) {
    std::ifstream file(log);
    std::string line;
    size_t count = 0;
    while (std::getline(file, line)) {
        count += line.rfind("out ", 0) == 0 && wordOf(line, "kind") == "0" ? 1 : 0;
    }
    return count;
}

// Whose router is restarted: the calling side's while it sends its second
// batch, or the answering side's while it sends its last packet.
struct RestartCase {
    const char* label;
    size_t system;
};

// Listed by its case name, not by its bytes.
void PrintTo(const RestartCase& c, std::ostream* out) {
    *out << c.label;
}

class RouterRestartTest : public TransportTest, public ::testing::WithParamInterface<RestartCase> {
  protected:
    // Kills the router of `system`, lets `sender` go on, waits until its record
    // shows a request sent while no router ran, and starts the router again.
    void restartWhileSending(size_t system, LabProcess& sender, const std::string& log) {
        lab_.router(system)->signal(SIGKILL);
        lab_.router(system)->wait();
        const size_t before = outboundRequests(log);
        ASSERT_TRUE(sender.writeLine("go"));
        // Waits on the record: the host writes it as its library is called.
        bool sent = false;
        for (int i = 0; i < 3000 && !sent; ++i) {
            sent = outboundRequests(log) > before;
            if (!sent) {
                ::usleep(10 * 1000);
            }
        }
        ASSERT_TRUE(sent) << "nothing was sent while the router was gone";
        ASSERT_NE(lab_.startRouter(system, lab_.writeConfig(system, {1 - system})), nullptr);
    }
};

TEST_P(RouterRestartTest, TheSessionGoesOnByteExact) {
    startLinked({"alpha", "beta"});
    const size_t restarted = GetParam().system;
    const std::string first = "rand:1-3000:21*80";
    const std::string second = "mixed:1-3000:22*200";
    std::vector<std::string> alphaEnv{"WZVIPC_TIMEOUT_MS=1500"};
    std::vector<std::string> betaEnv{"WZVIPC_TIMEOUT_MS=1500"};
    const std::string recordName = restarted == kAlpha ? "alpha" : "beta";
    for (const std::string& entry : recorded(recordName)) {
        (restarted == kAlpha ? alphaEnv : betaEnv).push_back(entry);
    }
    auto beta = answering(
        kBeta, {"recv=" + first, "recv=" + second, "wait", "send=hex:CC", "wait", "close"},
        betaEnv);
    auto alpha = host(kAlpha,
                      {"open=caller,beta::answer", "send=" + first, "wait", "send=" + second,
                       "recv=hex:CC", "close"},
                      alphaEnv);
    ASSERT_TRUE(alpha->waitStdout("step=3 wait"));
    if (restarted == kAlpha) {
        restartWhileSending(kAlpha, *alpha, recorderLog(recordName));
    } else {
        ASSERT_TRUE(alpha->writeLine("go"));
    }
    ASSERT_TRUE(beta->waitStdout("step=4 wait")) << "the second batch did not arrive";
    if (restarted == kBeta) {
        restartWhileSending(kBeta, *beta, recorderLog(recordName));
    } else {
        ASSERT_TRUE(beta->writeLine("go"));
    }
    ASSERT_TRUE(alpha->waitStdout("step=5 recv")) << "the last packet did not arrive";
    ASSERT_TRUE(beta->waitStdout("step=6 wait"));
    ASSERT_TRUE(beta->writeLine("go"));
    expectOk(*beta, "beta");
    expectOk(*alpha, "alpha");
}

INSTANTIATE_TEST_SUITE_P(Routers, RouterRestartTest,
                         ::testing::Values(RestartCase{"CallingSide", kAlpha},
                                           RestartCase{"AnsweringSide", kBeta}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) {
                             return info.param.label;
                         });

}  // namespace
}  // namespace zv::routertest
