// The service node's lent send (EnqueueLentMessage), with the fake messaging
// library on one thread: what goes out equals what buildRequest builds, the
// message outlives a completion that comes while the send still reads it
// (a reply, a time-out, a shutdown, each from inside the library's call), a
// refusal fails the request, and a library without the entry point gets
// buffers as before.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ipc/message_buffer.h"
#include "ipc/service_node.h"
#include "tests/ipc/node_test_support.h"

namespace zv::ipc {
namespace {

using testing::Bytes;
using testing::LentRecordingMessage;
using testing::RecordingNode;
using testing::replyTo;
using Entries = std::vector<std::string>;

// The bytes of a request with its correlation id cleared: two builds of one
// message differ in nothing else.
Bytes withoutCorrelationId(Bytes bytes) {
    for (size_t i = field::kCorrelationId; i < field::kCorrelationId + 4 && i < bytes.size(); ++i) {
        bytes[i] = 0;
    }
    return bytes;
}

class LentSendTest : public testing::FakeNodeTest {
  protected:
    std::unique_ptr<LentRecordingMessage> message(const std::string& tag) {
        auto made = std::make_unique<LentRecordingMessage>(&log_, tag, 7);
        const Bytes first(300, 0x5a);
        made->addRequestItem(first.data(), static_cast<uint32_t>(first.size()));
        made->addRequestItem(nullptr, 0);
        made->addRequestItem("xyz", 3);
        return made;
    }
    // What buildRequest gives for the same message, its id cleared.
    Bytes builtWhole(const std::string& tag) {
        std::unique_ptr<LentRecordingMessage> same = message(tag + "-whole");
        same->setLocalName("ME");
        MessageBufferPtr buffer = same->buildRequest();
        EXPECT_TRUE(buffer);
        return withoutCorrelationId(
            Bytes(buffer.get(), buffer.get() + statedTotalLength(buffer.get())));
    }
};

TEST_F(LentSendTest, TheRequestGoesLentAsTheBufferBuildRequestWouldGive) {
    RecordingNode node("ME", &log_);
    node.sendAsync(message("A"));
    ASSERT_EQ(fake_->lentCalls, 1);
    EXPECT_EQ(fake_->freeMessageCalls, 0);
    const std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(withoutCorrelationId(out[0]), builtWhole("A"));
    deliver(replyTo(out[0], 0));
    EXPECT_EQ(log_.entries(), (Entries{"delete:A-whole", "complete:A:0", "delete:A"}));
}

// Completions that can come while the library's call still runs, each
// triggered from inside it.
enum class Completer { kReply, kTimeOut, kShutdown };

struct CompleterCase {
    const char* name;
    Completer completer;
    const char* status;  // the completion's status as the log shows it
};

class LentCompletionTest : public LentSendTest,
                           public ::testing::WithParamInterface<CompleterCase> {
  protected:
    void complete(RecordingNode& node, const uint8_t* request) {
        switch (GetParam().completer) {
            case Completer::kReply:
                deliver(replyTo(Bytes(request, request + statedTotalLength(request)), 3));
                break;
            case Completer::kTimeOut:
                tick(20000);
                break;
            case Completer::kShutdown:
                node.shutdown();
                break;
        }
    }
};

TEST_P(LentCompletionTest, AMessageCompletedDuringTheSendIsDeletedOnlyAfterIt) {
    const CompleterCase& c = GetParam();
    RecordingNode node("ME", &log_);
    Entries insideCall;
    setEnqueueHook([&](const uint8_t* buffer) -> int32_t {
        complete(node, buffer);
        insideCall = log_.entries();
        return 1;
    });
    node.sendAsync(message("A"));
    const std::string completed = std::string("complete:A:") + c.status;
    EXPECT_EQ(insideCall, Entries{completed});  // completed, but not yet deleted
    EXPECT_EQ(log_.entries(), (Entries{completed, "delete:A"}));
    // What the fake read again after the completion is still the request.
    const std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    setEnqueueHook(nullptr);
    EXPECT_EQ(withoutCorrelationId(out[0]), builtWhole("A"));
    EXPECT_EQ(node.pendingCount(), 0u);
}

TEST_P(LentCompletionTest, ARefusalAfterSuchACompletionLeavesOneDelete) {
    const CompleterCase& c = GetParam();
    RecordingNode node("ME", &log_);
    setEnqueueHook([&](const uint8_t* buffer) -> int32_t {
        complete(node, buffer);
        return 0;
    });
    node.sendAsync(message("A"));
    EXPECT_EQ(log_.entries(), (Entries{std::string("complete:A:") + c.status, "delete:A"}));
}

INSTANTIATE_TEST_SUITE_P(
    Completers, LentCompletionTest,
    ::testing::Values(CompleterCase{"Reply", Completer::kReply, "3"},
                      CompleterCase{"TimeOut", Completer::kTimeOut, "TIMED_OUT"},
                      CompleterCase{"Shutdown", Completer::kShutdown, "NOT_SENT"}),
    [](const ::testing::TestParamInfo<CompleterCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(LentSendTest, ARefusedLentRequestFailsOnTheCallingThread) {
    RecordingNode node("ME", &log_);
    setEnqueueHook([](const uint8_t*) { return 0; });
    node.sendAsync(message("A"));
    EXPECT_EQ(log_.entries(), (Entries{"complete:A:NOT_SENT", "delete:A"}));
    EXPECT_EQ(node.pendingCount(), 0u);
    EXPECT_EQ(fake_->freeMessageCalls, 0);  // there was no buffer to free

    std::unique_ptr<LentRecordingMessage> kept = message("S");
    EXPECT_EQ(node.sendSync(*kept), 1);
    EXPECT_EQ(kept->status, STATUS_NOT_SENT);
}

TEST_F(LentSendTest, SendSyncGetsItsReplyDuringTheSendAndKeepsItsMessage) {
    RecordingNode node("ME", &log_);
    setEnqueueHook([&](const uint8_t* buffer) -> int32_t {
        deliver(replyTo(Bytes(buffer, buffer + statedTotalLength(buffer)), 9));
        return 1;
    });
    std::unique_ptr<LentRecordingMessage> kept = message("S");
    EXPECT_EQ(node.sendSync(*kept), 1);
    EXPECT_EQ(kept->status, 9);
    EXPECT_EQ(log_.entries(), Entries{"complete:S:9"});
}

TEST_F(LentSendTest, AMessageThatDoesNotFitTheHeadRoomIsBuiltIntoABuffer) {
    RecordingNode node("ME", &log_);
    std::unique_ptr<LentRecordingMessage> big = message("A");
    // 300 items: a length table beyond the head room.
    for (int i = 0; i < 300; ++i) {
        big->addRequestItem("i", 1);
    }
    node.sendAsync(std::move(big));
    EXPECT_EQ(fake_->lentCalls, 0);
    EXPECT_EQ(fake_->enqueueCalls, 1);
    ASSERT_EQ(sent().size(), 1u);
}

class NoLentSendTest : public LentSendTest {
  protected:
    const char* library() const override { return testing::kFakeNoLent; }
};

TEST_F(NoLentSendTest, WithoutTheEntryPointTheRequestIsBuiltIntoABuffer) {
    EXPECT_EQ(boundLentSend(), nullptr);
    RecordingNode node("ME", &log_);
    node.sendAsync(message("A"));
    EXPECT_EQ(fake_->lentCalls, 0);
    EXPECT_EQ(fake_->enqueueCalls, 1);
    const std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(withoutCorrelationId(out[0]), builtWhole("A"));
}

}  // namespace
}  // namespace zv::ipc
