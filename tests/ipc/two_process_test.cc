// Real processes exchanging requests and replies through libwzvipc32.so, and
// a third process told that a node name is taken.
#include <gtest/gtest.h>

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
        return {"WZVIPC32_LIBRARY=" + testing::testLibraryPath("wzvipc32")};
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

}  // namespace
}  // namespace zv::ipc
