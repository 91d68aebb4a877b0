// Links over time: a peer that goes away is redialled with back-off and the
// link comes back; three systems that start at once end with one link per
// pair, each carrying buffers both ways.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <sstream>

#include "tests/router/lab_fixture.h"

namespace zv::routertest {
namespace {

// Only beta's router is killed and started again; both nodes run through the whole test, so the
// same two processes see the link before, during and after the outage. The first exchange shows
// the link carrying a request and its reply before anything is broken.
TEST_F(LabTest, PeerRestartedLinkComesBack) {
    startLinked({"alpha", "beta"});
    auto caller = node(0, "caller");
    auto answer = node(1, "answer", true);
    ASSERT_TRUE(caller && answer);
    send(*caller, "send 0 beta::answer 1 1 hex:01");
    ASSERT_TRUE(caller->waitStdout("recv kind=1"));

    // SIGKILL leaves the router no chance to announce its end. Waiting for its exit, and then for
    // alpha's "down" line, makes sure the next buffer is sent when alpha already knows the link is
    // gone, not into a connection that is just breaking.
    lab_.router(1)->signal(SIGKILL);
    lab_.router(1)->wait();
    ASSERT_TRUE(lab_.router(0)->waitStderr("peer beta down"));
    // While beta has no router, alpha's router still takes the buffer and
    // keeps it for the link; beta's node cannot answer until it is back.
    send(*caller, "send 0 beta::answer 1 2 hex:02");
    ASSERT_NE(lab_.startRouter(1, lab_.writeConfig(1, {0})), nullptr);
    ASSERT_TRUE(lab_.router(0)->waitStderr("peer beta up"));
    // This is the buffer sent during the outage, not a new one. The space after the number ends
    // the match, so that "corr=2 " cannot be found in a line with corr=20.
    auto held = answer->waitStdout("corr=2 ");
    ASSERT_TRUE(held);
    EXPECT_EQ(wordOf(*held, "from"), "alpha::caller");
    send(*caller, "send 0 beta::answer 1 3 hex:03");
    ASSERT_TRUE(caller->waitStdout("corr=3 "));
    // One connect for the first link and one for the link after the restart make two; the check is
    // a lower bound, so further connects do not fail it.
    EXPECT_GE(statusValue(0, "connects", "peer beta"), 2);
}

TEST_F(LabTest, LinkDownUntilThePeerIsReachedAgain) {
    // A timeout of 400 ms is four ping intervals of 100 ms, so a live link has several chances to
    // show itself, while a dead one is noticed quickly.
    startLinked({"alpha", "beta"}, "ping_interval_ms 100\npeer_timeout_ms 400\n");
    // The wire goes: no end notices but by silence.
    ASSERT_TRUE(lab_.net().setLinkUp(1, false));
    // With the wire down neither router can tell the other anything, so each has to find out by
    // its own timer; that is why both logs are checked.
    ASSERT_TRUE(lab_.router(0)->waitStderr("peer beta down: silent for"));
    ASSERT_TRUE(lab_.router(1)->waitStderr("peer alpha down: silent for"));
    ASSERT_TRUE(lab_.net().setLinkUp(1, true));
    ASSERT_TRUE(lab_.router(0)->waitStderr("peer beta up"));
    // The nodes start only after the link is back. The reply to corr=4 then needs the renewed link
    // to carry buffers in both directions.
    auto caller = node(0, "caller");
    auto answer = node(1, "answer", true);
    ASSERT_TRUE(caller && answer);
    send(*caller, "send 0 beta::answer 1 4 hex:04");
    ASSERT_TRUE(caller->waitStdout("corr=4 "));
}

TEST_F(LabTest, ThreeSystemsStartingTogetherKeepOneLinkPerPair) {
    startLinked({"alpha", "beta", "gamma"});
    const char* names[] = {"alpha", "beta", "gamma"};
    // All three nodes are called "n", so only the system part of a name tells them apart. The
    // vector keeps the processes alive until the test ends.
    std::vector<std::unique_ptr<LabProcess>> nodes;
    for (size_t i = 0; i < 3; ++i) {
        nodes.push_back(node(i, "n", true));
        ASSERT_TRUE(nodes.back());
    }
    // Incremented before use: the six ordered pairs get 101 to 106. As no number repeats, a wait
    // for one pair cannot take a line that belongs to another.
    int corr = 100;
    for (size_t from = 0; from < 3; ++from) {
        for (size_t to = 0; to < 3; ++to) {
            if (from == to) {
                continue;
            }
            const std::string id = std::to_string(++corr);
            send(*nodes[from], "send 0 " + std::string(names[to]) + "::n 1 " + id + " hex:AA");
            auto got = nodes[to]->waitStdout("corr=" + id + " ");
            ASSERT_TRUE(got);
            EXPECT_EQ(wordOf(*got, "from"), std::string(names[from]) + "::n");
            // A node receives requests as well as replies, so the whole start of the line is
            // matched. For alpha to beta that is "kind=1 from=beta::n to=n seq=0 corr=101 ", which
            // only beta's answer to this request gives.
            auto back = nodes[from]->waitStdout("kind=1 from=" + std::string(names[to]) +
                                                "::n to=n seq=0 corr=" + id + " ");
            ASSERT_TRUE(back);
        }
    }
    // Every router shows each peer up over exactly one link, and both ends
    // of each pair agree on who dialled it.
    for (size_t i = 0; i < 3; ++i) {
        const std::string status = lab_.status(i);
        for (size_t j = 0; j < 3; ++j) {
            if (i == j) {
                continue;
            }
            EXPECT_NE(status.find("peer " + std::string(names[j]) + " state=up"), std::string::npos)
                << status;
        }
    }
    for (size_t i = 0; i < 3; ++i) {
        // Starting at i + 1 visits each pair once: 0-1, 0-2 and 1-2.
        for (size_t j = i + 1; j < 3; ++j) {
            std::string here;
            std::string there;
            std::stringstream a(lab_.status(i));
            std::stringstream b(lab_.status(j));
            std::string line;
            while (std::getline(a, line)) {
                // rfind with position 0 matches only at the start of the line. The " state" after
                // the name picks the peer's state line and passes over its other lines, such as
                // last_failure.
                if (line.rfind("peer " + std::string(names[j]) + " state", 0) == 0) {
                    here = wordOf(line, "link");
                }
            }
            while (std::getline(b, line)) {
                if (line.rfind("peer " + std::string(names[i]) + " state", 0) == 0) {
                    there = wordOf(line, "link");
                }
            }
            // Each end describes the link from its own side, so the two words must differ. Should
            // neither line be found, both strings stay empty, compare equal and fail the test.
            EXPECT_NE(here, there) << names[i] << "-" << names[j] << ": " << here << "/" << there;
        }
    }
}

TEST_F(LabTest, RouterStopsOnTerm) {
    startLinked({"alpha", "beta"});
    EXPECT_EQ(lab_.stopRouter(0), 0);
    // The router has already ended by now; its line can still be found because what it wrote to
    // the pipe outlives it.
    ASSERT_TRUE(lab_.router(0)->waitStderr("stopping"));
    ASSERT_TRUE(lab_.router(1)->waitStderr("peer alpha down"));
}

TEST_F(LabTest, SecondRouterOnOneSystemRefused) {
    startLinked({"alpha", "beta"});
    LabProcess second;
    std::string error;
    // The first router is still running in this namespace when the second one starts there with a
    // configuration for the same system.
    ASSERT_TRUE(second.start(lab_.net().netns(0),
                             {RouterLab::binary("zvipcd"), "--config", lab_.writeConfig(0, {1})},
                             {}, &error));
    EXPECT_EQ(second.wait(), 1);
    bool said = false;
    // Searched only after wait() has returned, when the process can write no more. The message may
    // stand on any line.
    for (const std::string& line : second.stderrLines()) {
        said = said || line.find("another router already runs") != std::string::npos;
    }
    EXPECT_TRUE(said);
}

TEST_F(LabTest, KeyOpenToOthersWarnedAndPeerDownShownInStatus) {
    std::string error;
    ASSERT_TRUE(lab_.create({"alpha", "beta"}, &error)) << error;
    // The mode has to change before the router starts, which is why the lab is only created here
    // and not started with startLinked.
    ASSERT_EQ(::chmod(lab_.certs().key("alpha").c_str(), 0644), 0);
    LabProcess* router = lab_.startRouter(0, lab_.writeConfig(0, {1}));
    ASSERT_NE(router, nullptr);
    auto warning = router->waitStderr("warning: key");
    ASSERT_TRUE(warning);
    EXPECT_NE(warning->find("mode 644"), std::string::npos) << *warning;
    // Beta has no router: alpha keeps dialling it, and says why it is down.
    ASSERT_TRUE(router->waitStderr("peer beta unreachable"));
    // Asked for only after a dial has failed; before that there might be no last_failure to show.
    const std::string status = lab_.status(0);
    EXPECT_EQ(status.find("peer beta state=up"), std::string::npos) << status;
    EXPECT_NE(status.find("peer beta last_failure=connect: "), std::string::npos) << status;
}

TEST_F(LabTest, BadConfigurationNamedAndRefused) {
    std::string error;
    ASSERT_TRUE(lab_.create({"alpha"}, &error)) << error;
    const std::string config = lab_.certs().directory() + "/bad.conf";
    {
        FILE* file = std::fopen(config.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("system alpha\nlisten 10.77.0.1 7411\nplaintext on\n", file);
        // Closing writes out the buffered text, so it has to come before the router is started on
        // this file.
        std::fclose(file);
    }
    LabProcess router;
    ASSERT_TRUE(router.start(lab_.net().netns(0), {RouterLab::binary("zvipcd"), "--config", config},
                             {}, &error));
    // Status 2 stands for a refused configuration here, where the second router on one system ends
    // with 1.
    EXPECT_EQ(router.wait(), 2);
    ASSERT_FALSE(router.stderrLines().empty());
    EXPECT_NE(router.stderrLines()[0].find("line 3: unknown setting"), std::string::npos)
        << router.stderrLines()[0];
}

}  // namespace
}  // namespace zv::routertest
