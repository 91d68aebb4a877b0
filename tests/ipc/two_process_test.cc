// Real processes exchanging requests and replies through libwzvipc32.so, a
// third process told that a node name is taken, and a third node that sprays
// forged replies at a caller whose request waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "tests/ipc/child_process.h"
#include "tests/ipc/fake_library.h"

namespace zv::ipc {
namespace {

using testing::ChildProcess;

class TwoProcessTest : public ::testing::Test {
  protected:
    std::string peer() const { return testing::testBinaryDirectory() + "/ipc_peer"; }
    std::vector<std::string> environment() const {
        return {"WZVIPC32_LIBRARY=" + testing::installedLibraryPath("wzvipc32")};
    }
    // Names of this run only: tests of other runs may be on the system.
    std::string uniqueName(const char* role) const {
        return std::string("ipctest-") + role + "-" + std::to_string(platform::processId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    std::string probe(const std::string& name) {
        ChildProcess child(peer(), {peer(), "probe", name}, environment());
        std::string line;
        child.readLine(&line);
        EXPECT_EQ(child.wait(), 0);
        return line;
    }
};

TEST_F(TwoProcessTest, RequestsAndRepliesTravelBetweenTwoProcesses) {
    const std::string answerer = uniqueName("answer");
    ChildProcess answering(peer(), {peer(), "answer", answerer}, environment());
    ASSERT_TRUE(answering.started());
    std::string line;
    ASSERT_TRUE(answering.readLine(&line));
    ASSERT_EQ(line, "ready");

    // The name is taken for everyone else on this system.
    EXPECT_EQ(probe(answerer), "exists=1 valid=0");

    ChildProcess calling(peer(), {peer(), "call", uniqueName("call"), answerer, "20"},
                         environment());
    ASSERT_TRUE(calling.started());
    ASSERT_TRUE(calling.readLine(&line));
    EXPECT_EQ(line, "ok");
    EXPECT_EQ(calling.wait(), 0);
    EXPECT_EQ(answering.wait(), 0);  // its loop ended after the "quit" reply

    EXPECT_EQ(probe(answerer), "exists=0 valid=1");  // free again
}

TEST_F(TwoProcessTest, ACallToANodeThatDoesNotExistFailsAtOnce) {
    ChildProcess calling(peer(), {peer(), "call", uniqueName("call"), uniqueName("nobody"), "1"},
                         environment());
    std::string line;
    ASSERT_TRUE(calling.readLine(&line));
    EXPECT_EQ(line, "request 1: status -65536");  // STATUS_NOT_SENT, not a time-out
    EXPECT_EQ(calling.wait(), 1);
}

// The attack: the caller's request waits (its reply held, as while the
// answering user's prompt is up) and a third node that can send to the
// caller answers it first, over a range of ids around the caller's, with a
// refusal (55), success (0) and busy (2). Only the addressee's reply counts.
TEST_F(TwoProcessTest, RepliesSprayedByAThirdNodeAreNotTaken) {
    const std::string answerer = uniqueName("answer");
    const std::string caller = uniqueName("call");
    ChildProcess answering(peer(), {peer(), "hold", answerer}, environment());
    std::string line;
    ASSERT_TRUE(answering.readLine(&line));
    ASSERT_EQ(line, "ready");

    ChildProcess calling(peer(), {peer(), "call-one", caller, answerer}, environment());
    ASSERT_TRUE(calling.readLine(&line));
    ASSERT_EQ(line.rfind("id ", 0), 0u) << line;
    const uint32_t id = static_cast<uint32_t>(std::strtoul(line.c_str() + 3, nullptr, 10));
    ASSERT_TRUE(answering.readLine(&line));
    ASSERT_EQ(line, "holding");

    constexpr uint32_t kSpread = 750;
    ChildProcess spraying(
        peer(),
        {peer(), "spray", uniqueName("thief"), caller, std::to_string(id - kSpread),
         std::to_string(2 * kSpread), "55", "0", "2"},
        environment());
    ASSERT_TRUE(spraying.readLine(&line));
    EXPECT_EQ(line, "sprayed " + std::to_string(3 * 2 * kSpread));
    EXPECT_EQ(spraying.wait(), 0);

    // Every forgery is in the caller's queue before the real reply goes.
    ASSERT_TRUE(answering.writeLine("go"));
    ASSERT_TRUE(calling.readLine(&line));
    EXPECT_EQ(line, "status 1001 from " + answerer + " strange 3");
    EXPECT_EQ(calling.wait(), 0);
}

// The attack: a node that never reads its socket sends requests to a node
// that answers another caller. Its replies to the deaf node find a full
// queue; they are lost at once instead of holding up the answering node's
// thread (500 ms each, while the caller's requests waited behind them).
TEST_F(TwoProcessTest, ANodeThatNeverReadsItsRepliesDoesNotHoldUpItsVictim) {
    const std::string victim = uniqueName("answer");
    ChildProcess answering(peer(), {peer(), "answer", victim}, environment());
    std::string line;
    ASSERT_TRUE(answering.readLine(&line));
    ASSERT_EQ(line, "ready");
    {
        ChildProcess deafNode(peer(), {peer(), "deaf", uniqueName("deaf"), victim}, environment());
        ASSERT_TRUE(deafNode.readLine(&line));
        ASSERT_EQ(line, "burst");
        ChildProcess calling(peer(), {peer(), "call", uniqueName("call"), victim, "200"},
                             environment());
        ASSERT_TRUE(calling.readLine(&line));
        EXPECT_EQ(line, "ok");
        EXPECT_EQ(calling.wait(), 0);
    }  // the deaf node goes
    ASSERT_TRUE(answering.readLine(&line));
    EXPECT_EQ(answering.wait(), 0);
    unsigned long long lost = 0;
    unsigned long long atOnce = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "lost %llu at-once %llu", &lost, &atOnce), 2) << line;
    // 30 requests more than the deaf node's queue holds: 30 replies or more
    // lost, every one without a wait.
    EXPECT_GE(atOnce, 30u);
    EXPECT_EQ(lost, atOnce) << "a reply waited for room";
}

// Ids start at random: two processes started one after the other do not
// begin near each other, as they did when the start was the tick count.
TEST_F(TwoProcessTest, CorrelationIdsStartAtRandom) {
    std::vector<uint32_t> firsts;
    for (int i = 0; i < 2; ++i) {
        ChildProcess calling(peer(), {peer(), "call-one", uniqueName("call"), uniqueName("nobody")},
                             environment());
        std::string line;
        ASSERT_TRUE(calling.readLine(&line));
        ASSERT_EQ(line.rfind("id ", 0), 0u) << line;
        firsts.push_back(static_cast<uint32_t>(std::strtoul(line.c_str() + 3, nullptr, 10)));
        calling.wait();
    }
    // Random starts come this close once in about half a million runs.
    const uint32_t apart = firsts[1] - firsts[0];
    EXPECT_GT(std::min(apart, 0u - apart), 1u << 12) << firsts[0] << " then " << firsts[1];
}

}  // namespace
}  // namespace zv::ipc
