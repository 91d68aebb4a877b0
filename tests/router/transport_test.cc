// The transport between systems: two test hosts (tests/host/zv_test_host) on
// two systems, each with its router, carry packets there and back byte for
// byte; the answering side's consent prompt names the calling system; a
// third system is answered busy; a system whose router cannot authenticate
// reaches nobody; a router restarted in the middle of a transfer costs
// resends, never altered data.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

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

TEST_F(TransportTest, RouterRestartedMidTransfer) {
    startLinked({"alpha", "beta"});
    const std::string first = "rand:1-3000:21*80";
    const std::string second = "mixed:1-3000:22*200";
    const std::vector<std::string> timeouts{"WZVIPC_TIMEOUT_MS=1500"};
    auto beta = answering(
        kBeta, {"recv=" + first, "recv=" + second, "send=hex:CC", "wait", "close"}, timeouts);
    auto alpha = host(kAlpha,
                      {"open=caller,beta::answer", "send=" + first, "wait", "send=" + second,
                       "recv=hex:CC", "close"},
                      timeouts);
    ASSERT_TRUE(alpha->waitStdout(" wait"));
    // Beta's router goes away with whatever was on its way, and comes back.
    lab_.router(kBeta)->signal(SIGKILL);
    lab_.router(kBeta)->wait();
    ASSERT_TRUE(alpha->writeLine("go"));
    ASSERT_NE(lab_.startRouter(kBeta, lab_.writeConfig(kBeta, {kAlpha})), nullptr);

    // Beta's last packet, or the delivery error that ends the connection.
    auto last = alpha->waitStdout("step=5 recv");
    ASSERT_TRUE(last) << "the transfer neither went on nor ended";
    const std::string status = wordOf(*last, "status");
    ASSERT_TRUE(status == "TRANSP_OK" || status == "TRANSP_ERROR_DELIVERY") << *last;
    if (status == "TRANSP_OK") {
        // Went on after the resends: everything arrived, byte for byte.
        ASSERT_TRUE(beta->waitStdout(" wait"));
        ASSERT_TRUE(beta->writeLine("go"));
        expectOk(*beta, "beta");
        expectOk(*alpha, "alpha");
    }
    // Either way nothing arrived altered: a receive step fails at the first
    // packet that differs.
    for (const std::string& line : beta->stdoutLines()) {
        EXPECT_EQ(line.find("result=fail"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace zv::routertest
