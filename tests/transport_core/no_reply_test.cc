// ServiceNode: what the request handler's result makes of the reply. 1 and 0
// send it (0 then ends the loop); REQUEST_NO_REPLY sends none, so that the
// sender times out and resends.
#include <gtest/gtest.h>

#include <ostream>

#include "ipc/message_buffer.h"
#include "ipc/service_node.h"
#include "platform/message_queue.h"
#include "tests/ipc/node_test_support.h"
#include "tests/ipc/test_buffers.h"

namespace zv::ipc {
namespace {

struct HandlerResultCase {
    const char* name;
    int handled;
    size_t replies;
    bool quit;
};

// Tests are named by the case.
void PrintTo(const HandlerResultCase& c, std::ostream* out) {
    *out << c.name;
}

class HandlerResult : public testing::FakeNodeTest,
                      public ::testing::WithParamInterface<HandlerResultCase> {};

TEST_P(HandlerResult, DecidesTheReply) {
    const HandlerResultCase& c = GetParam();
    testing::RecordingNode node("SELF", &log_);
    node.handler = [&c](IpcMessage& request) {
        request.status = 3;
        return c.handled;
    };
    deliver(testing::makeBuffer(MSG_REQUEST, "PEER", "SELF", 7, 55, {{1, 2, 3}}));
    const auto sent = this->sent();
    ASSERT_EQ(sent.size(), c.replies);
    if (c.replies == 1) {
        const BufferHeader header = decodeHeader(sent[0].data());
        EXPECT_EQ(header.kind, MSG_REPLY);
        EXPECT_EQ(header.sequenceOrStatus, 3u);
        EXPECT_EQ(header.correlationId, 55u);
    }
    // The quit request, if one was made, is the next thing this thread gets.
    node.setTimer(0);
    platform::Message message;
    const int got = platform::getMessageFor(&message, 0);
    EXPECT_EQ(got == 0, c.quit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandlerResult,
    ::testing::Values(HandlerResultCase{"Reply", 1, 1, false},
                      HandlerResultCase{"ReplyThenQuit", 0, 1, true},
                      HandlerResultCase{"NoReply", REQUEST_NO_REPLY, 0, false}),
    [](const ::testing::TestParamInfo<HandlerResultCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zv::ipc
