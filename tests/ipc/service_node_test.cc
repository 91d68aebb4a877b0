// The service node on one thread, with the fake messaging library: tick
// arithmetic, the node timer, replies, requests, echo requests, failures to
// send, sendSync on the node's own thread, run and destruction.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ipc/echo_message.h"
#include "ipc/message_buffer.h"
#include "ipc/service_node.h"
#include "platform/message_queue.h"
#include "tests/ipc/node_test_support.h"

namespace zv::ipc {
namespace {

using testing::Bytes;
using testing::makeBuffer;
using testing::RecordingMessage;
using testing::RecordingNode;
using testing::replyTo;
using Entries = std::vector<std::string>;

class ServiceNodeTest : public testing::FakeNodeTest {
  protected:
    // Sends a recording message with the given timeout asynchronously and
    // gives a pointer that stays valid while it is pending.
    RecordingMessage* sendWithTimeout(ServiceNode& node, const std::string& tag, uint32_t ms) {
        auto message = std::make_unique<RecordingMessage>(&log_, tag);
        message->timeout = ms;
        // Taken before the move, because from then on the node owns the message and deletes it
        // right after completing it.
        RecordingMessage* raw = message.get();
        node.sendAsync(std::move(message));
        return raw;
    }
};

// The inner scope ends the node's life before the calls are compared, so the list holds the
// unregistration too.
TEST_F(ServiceNodeTest, RegistersWithItsNameAndUnregistersOnDestruction) {
    {
        RecordingNode node("ME", &log_);
        ASSERT_TRUE(node.isValid());
        EXPECT_STREQ(node.name(), "ME");
        const FakeNode registered = lastNode();
        EXPECT_EQ(registered.name, "ME");
        // The callback is a static member of ServiceNode and gets its node back from this untyped
        // pointer, so the address registered has to be that of the ServiceNode part.
        EXPECT_EQ(registered.context, static_cast<ServiceNode*>(&node));
        EXPECT_EQ(registered.callback, &ServiceNode::nodeCallback);
    }
    EXPECT_EQ(fake_->calls, (Entries{"CreateSvcNode(ME)", "DeleteSvcNode(ME)"}));
}

// A node that could not register still knows its name, and its destructor must not unregister what
// was never registered.
TEST_F(ServiceNodeTest, ARefusedRegistrationLeavesTheNodeUnregistered) {
    fake_->refuseCreate = true;
    {
        RecordingNode node("ME", &log_);
        EXPECT_FALSE(node.isValid());
        EXPECT_STREQ(node.name(), "ME");
    }
    EXPECT_EQ(fake_->calls, Entries{"CreateSvcNode(ME)"});  // nothing to delete
}

// A request expires when the elapsed time is greater than what it has left, not when it is equal.
// 1000 - 1000 leaves 0 and the request waits on, and the next tick of 1 ms is more than 0 and ends
// it.
TEST_F(ServiceNodeTest, EqualElapsedTimeLeavesTheRequestPendingAtZero) {
    RecordingNode node("ME", &log_);
    RecordingMessage* message = sendWithTimeout(node, "A", 1000);
    tick(1000);
    ASSERT_EQ(node.pendingCount(), 1u);
    EXPECT_EQ(message->timeout, 0u);
    tick(0);  // elapsed 0 expires nothing, also at 0 left
    EXPECT_EQ(node.pendingCount(), 1u);
    EXPECT_TRUE(log_.entries().empty());
    tick(1);
    EXPECT_EQ(node.pendingCount(), 0u);
    EXPECT_EQ(log_.entries(), (Entries{"complete:A:TIMED_OUT", "delete:A"}));
}

// A tick of 100 is more than both 50 and 80 but less than 500. Each expired message is completed
// and deleted before the next one is touched. The timer with its period of 100 does fire on the
// equal tick, where a request would have stayed pending.
TEST_F(ServiceNodeTest, TwoExpiriesAreCompletedNewestFirstAndBeforeTheTimer) {
    RecordingNode node("ME", &log_);
    node.setTimer(100);
    sendWithTimeout(node, "older", 50);
    sendWithTimeout(node, "newer", 80);
    sendWithTimeout(node, "stays", 500);
    tick(100);
    EXPECT_EQ(log_.entries(), (Entries{"complete:newer:TIMED_OUT", "delete:newer",
                                       "complete:older:TIMED_OUT", "delete:older", "timer"}));
    EXPECT_EQ(node.pendingCount(), 1u);
}

// The timer fires when a tick reaches or passes what remains, and then starts again from the full
// period. With 3000 ms and ticks of 2000 ms, 1000 is left after the first; the second fires and
// sets 3000, not 2000, as the surplus is dropped. For the same reason a tick of 10000 ms fires
// once, not three times.
TEST_F(ServiceNodeTest, NodeTimerCountsDownOnTicks) {
    struct Case {
        const char* what;
        uint32_t period;
        std::vector<uint32_t> ticks;
        std::vector<int> firesAt;         // tick indices at which onTimer runs
        std::vector<uint32_t> remaining;  // timerRemaining after each tick
    };
    const Case cases[] = {
        {"3000 ms with 1000 ms ticks",
         3000,
         {1000, 1000, 1000, 1000, 1000, 1000},
         {2, 5},
         {2000, 1000, 3000, 2000, 1000, 3000}},
        {"3000 ms with 2000 ms ticks: no excess carried",
         3000,
         {2000, 2000, 2000, 2000},
         {1, 3},
         {1000, 3000, 1000, 3000}},
        {"ticks of 0 ms", 3000, {0, 0, 3000}, {2}, {3000, 3000, 3000}},
        {"one long tick", 3000, {10000, 1}, {0}, {3000, 2999}},
        {"timer off", 0, {1000, 5000}, {}, {0, 0}},
    };
    for (const Case& c : cases) {
        log_.clear();
        // A new node for each case. Ticks go to the node registered last, so they reach this one.
        RecordingNode node("ME", &log_);
        node.setTimer(c.period);
        EXPECT_EQ(node.timerPeriod(), c.period) << c.what;
        EXPECT_EQ(node.timerRemaining(), c.period) << c.what;
        std::vector<int> fired;
        for (size_t i = 0; i < c.ticks.size(); ++i) {
            const size_t before = log_.entries().size();
            tick(c.ticks[i]);
            // No request is pending, so a longer log can only mean that onTimer ran.
            if (log_.entries().size() != before) {
                fired.push_back(static_cast<int>(i));
            }
            EXPECT_EQ(node.timerRemaining(), c.remaining[i]) << c.what << " tick " << i;
        }
        EXPECT_EQ(fired, c.firesAt) << c.what;
    }
}

// After 600 of 1000 ms the timer is turned off with 400 left, and neither of the next two ticks
// may fire it. Setting it again must not pick up the old 400, which is why 999 ms pass in silence
// and one more fires it.
TEST_F(ServiceNodeTest, SetTimerZeroStopsTheCountdown) {
    RecordingNode node("ME", &log_);
    node.setTimer(1000);
    tick(600);
    node.setTimer(0);
    tick(600);
    tick(5000);
    EXPECT_TRUE(log_.entries().empty());
    node.setTimer(1000);  // a restart begins with a full period
    tick(999);
    EXPECT_TRUE(log_.entries().empty());
    tick(1);
    EXPECT_EQ(log_.entries(), Entries{"timer"});
}

// The second request is answered first, so completing requests in the order they were sent would
// log A here.
TEST_F(ServiceNodeTest, AReplyCompletesItsRequestByCorrelationId) {
    RecordingNode node("ME", &log_);
    sendWithTimeout(node, "A", 15000);
    RecordingMessage* b = sendWithTimeout(node, "B", 15000);
    const std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 2u);
    // This runs inside onComplete, so the reply's items must be in the message before it is
    // completed. The pointer is still good there, as the deletion comes afterwards.
    b->whileCompleting = [&]() {
        log_.add("items:" + std::to_string(b->replyCount()) + " from " + b->remoteName());
    };
    deliver(replyTo(out[1], 7, {Bytes{1, 2}}));
    EXPECT_EQ(log_.entries(), (Entries{"complete:B:7", "items:1 from PEER", "delete:B"}));
    EXPECT_EQ(node.pendingCount(), 1u);
}

// The node overwrites the local name the message came with. The test parses the buffer as the
// receiver would, so the node's name shows up as the remote one, and the sequence 9 arrives
// unchanged.
TEST_F(ServiceNodeTest, EveryRequestCarriesTheNodeNameAsSender) {
    RecordingNode node("ME", &log_);
    auto message = std::make_unique<RecordingMessage>(&log_, "A", 9);
    message->setLocalName("SOMEONE-ELSE");
    node.sendAsync(std::move(message));
    const std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    IpcMessage seen(0);
    ASSERT_EQ(seen.parseRequest(out[0].data(), out[0].size()), 1);
    EXPECT_STREQ(seen.remoteName(), "ME");
    EXPECT_STREQ(seen.localName(), "PEER");
    EXPECT_EQ(seen.sequence, 9u);
}

// A, with 10 ms, is gone after the tick of 11, while B stays pending throughout. Neither a reply
// to a finished request nor one with an id nobody holds may complete B or add to the log.
TEST_F(ServiceNodeTest, LateAndUnknownRepliesAreDropped) {
    RecordingNode node("ME", &log_);
    sendWithTimeout(node, "A", 10);
    sendWithTimeout(node, "B", 15000);
    const std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 2u);
    tick(11);
    EXPECT_EQ(log_.entries(), (Entries{"complete:A:TIMED_OUT", "delete:A"}));
    deliver(replyTo(out[0], 0));  // late: its request timed out
    Bytes stranger = makeBuffer(MSG_REPLY, "X", "ME", 0, 0, {});
    writeU32Le(stranger.data() + field::kCorrelationId,
               readU32Le(out[1].data() + field::kCorrelationId) + 1000);
    deliver(stranger);  // never this node's
    EXPECT_EQ(log_.entries().size(), 2u);
    EXPECT_EQ(node.pendingCount(), 1u);
}

// A third node that learnt (or guessed) a request's id answers before the
// addressee does: with any status, also a refusal or a success, its reply is
// dropped and counted, and the request still takes its own reply.
TEST_F(ServiceNodeTest, OnlyTheAddresseeCompletesARequest) {
    struct Forgery {
        const char* what;
        uint16_t kind;
        const char* sender;
        int32_t status;
    };
    // Every entry carries the right id, so the sender's name is all that is left to tell it from
    // the true reply. "PEERS" catches a comparison by prefix, and "beta::PEER" one that ignores
    // the system.
    const Forgery forgeries[] = {
        {"a refusal from a third node", MSG_REPLY, "THIEF", 55},
        {"a success from a third node", MSG_REPLY, "THIEF", 0},
        {"busy from a third node", MSG_REPLY, "THIEF", 2},
        {"an echo reply from a third node", MSG_ECHO_REPLY, "THIEF", 0},
        {"the addressee's name on another system", MSG_REPLY, "beta::PEER", 55},
        {"a name that only begins like it", MSG_REPLY, "PEERS", 55},
    };
    // One request serves all the forgeries, since each of them must leave it pending for the next.
    RecordingNode node("ME", &log_);
    sendWithTimeout(node, "A", 15000);
    const std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    const uint32_t id = readU32Le(out[0].data() + field::kCorrelationId);
    uint64_t dropped = 0;
    for (const Forgery& f : forgeries) {
        // The header has one 32-bit field for a request's sequence and a reply's status, hence the
        // cast to unsigned.
        deliver(makeBuffer(f.kind, f.sender, "ME", static_cast<uint32_t>(f.status), id, {}));
        EXPECT_TRUE(log_.entries().empty()) << f.what;
        EXPECT_EQ(node.pendingCount(), 1u) << f.what;
        EXPECT_EQ(node.strangeReplies(), ++dropped) << f.what;
    }
    deliver(replyTo(out[0], 7));
    EXPECT_EQ(log_.entries(), (Entries{"complete:A:7", "delete:A"}));
    // The true reply must not be counted as a strange one.
    EXPECT_EQ(node.strangeReplies(), dropped);
}

// The addressee's own reply is taken however the two sides spell its name
// (the fake library's system is "FAKE").
TEST_F(ServiceNodeTest, TheAddresseeIsKnownUnderEitherSpelling) {
    struct Spelling {
        const char* addressee;
        const char* sender;
    };
    // "FAKE::" and "fake::" both name the local system and can be left out on either side. With
    // "beta" both sides name the system, and just its case differs.
    const Spelling spellings[] = {
        {"PEER", "PEER"},
        {"FAKE::PEER", "PEER"},
        {"PEER", "fake::PEER"},
        {"beta::PEER", "BETA::PEER"},
    };
    RecordingNode node("ME", &log_);
    for (const Spelling& s : spellings) {
        log_.clear();
        auto message = std::make_unique<RecordingMessage>(&log_, s.addressee);
        message->setRemoteName(s.addressee);
        node.sendAsync(std::move(message));
        // The fake keeps the requests of the earlier rounds as well, so the one just sent is the
        // last.
        const Bytes request = sent().back();
        const uint32_t id = readU32Le(request.data() + field::kCorrelationId);
        deliver(makeBuffer(MSG_REPLY, s.sender, "ME", 9, id, {}));
        EXPECT_EQ(log_.entries(), (Entries{std::string("complete:") + s.addressee + ":9",
                                           std::string("delete:") + s.addressee}))
            << s.addressee << " answered as " << s.sender;
    }
    EXPECT_EQ(node.strangeReplies(), 0u);
}

TEST_F(ServiceNodeTest, AMalformedReplyCompletesNothing) {
    // Taken as an answer it would report its request as answered with 0.
    RecordingNode node("ME", &log_);
    sendWithTimeout(node, "A", 15000);
    const std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    MessageBufferPtr reply = replyTo(out[0], 0);
    ASSERT_TRUE(reply);
    // Only the offset of the sender's name is spoilt, to a place far past the end. The id still
    // fits the pending request, so the layout check is what keeps this reply from completing it.
    writeU16Le(reply.get() + field::kSenderNameOffset, 0xFFF0);
    deliver(std::move(reply));
    EXPECT_TRUE(log_.entries().empty());
    EXPECT_EQ(node.pendingCount(), 1u);
}

// The failure shows in the message's status and not in the return value: both sends give 1
// although nothing went out. sendAsync completes and deletes the message before it returns, while
// sendSync leaves it with the caller. The library is never asked to enqueue anything.
TEST_F(ServiceNodeTest, SendOnAnUnregisteredNodeCompletesBeforeItReturns) {
    fake_->refuseCreate = true;
    RecordingNode node("ME", &log_);
    ASSERT_FALSE(node.isValid());
    auto message = std::make_unique<RecordingMessage>(&log_, "A");
    EXPECT_EQ(node.sendAsync(std::move(message)), 1);
    EXPECT_EQ(log_.entries(), (Entries{"complete:A:NOT_SENT", "delete:A"}));

    RecordingMessage kept(&log_, "S");
    EXPECT_EQ(node.sendSync(kept), 1);
    EXPECT_EQ(kept.status, STATUS_NOT_SENT);
    EXPECT_STREQ(kept.localName(), "ME");
    EXPECT_EQ(fake_->enqueueCalls, 0);
    EXPECT_EQ(node.sendAsync(nullptr), 1);
}

// A hook result of 0 stands for the library refusing the buffer. It then still belongs to the
// node, which has to free it, once for the asynchronous send and once more for sendSync.
TEST_F(ServiceNodeTest, ARefusedBufferIsFreedAndTheRequestFails) {
    RecordingNode node("ME", &log_);
    setEnqueueHook([](const uint8_t*) { return 0; });
    auto message = std::make_unique<RecordingMessage>(&log_, "A");
    EXPECT_EQ(node.sendAsync(std::move(message)), 1);
    EXPECT_EQ(log_.entries(), (Entries{"complete:A:NOT_SENT", "delete:A"}));
    EXPECT_EQ(fake_->freeMessageCalls, 1);
    EXPECT_EQ(node.pendingCount(), 0u);

    RecordingMessage kept(&log_, "S");
    EXPECT_EQ(node.sendSync(kept), 1);
    EXPECT_EQ(kept.status, STATUS_NOT_SENT);
    EXPECT_EQ(fake_->freeMessageCalls, 2);
}

TEST_F(ServiceNodeTest, AMessageWithoutABufferFailsToSend) {
    RecordingNode node("ME", &log_);
    auto message = std::make_unique<RecordingMessage>(&log_, "A");
    // Name lengths are 16-bit fields in the header, so a name of 70000 characters cannot be
    // described and no buffer is built. The request fails before the library is called.
    const std::string tooLong(70000, 'x');
    message->setRemoteName(tooLong.c_str());
    node.sendAsync(std::move(message));
    EXPECT_EQ(log_.entries(), (Entries{"complete:A:NOT_SENT", "delete:A"}));
    EXPECT_EQ(fake_->enqueueCalls, 0);
}

// The library is asked with the addressee and the message's own timeout, and its answer of 500
// replaces the 15000. The tick of 501 ms then expires the request, which shows that the new value
// is the one counted down.
TEST_F(ServiceNodeTest, TheGlobalTimeoutPolicyGivesTheRequestItsTimeout) {
    RecordingNode node("ME", &log_);
    fake_->globalTimeout = 500;
    RecordingMessage* message = sendWithTimeout(node, "A", 15000);
    EXPECT_EQ(message->timeout, 500u);
    EXPECT_EQ(fake_->calls.back(), "GetGlobalTimeout(PEER,15000)");
    tick(501);
    EXPECT_EQ(log_.entries(), (Entries{"complete:A:TIMED_OUT", "delete:A"}));
}

class NoOptionalNodeTest : public ServiceNodeTest {
  protected:
    // This variant of the fake lacks the optional entry points, among them the timeout policy.
    const char* library() const override { return testing::kFakeNoOptional; }
};

TEST_F(NoOptionalNodeTest, WithoutTheTimeoutPolicyARequestKeepsItsOwnTimeout) {
    RecordingNode node("ME", &log_);
    RecordingMessage* message = sendWithTimeout(node, "A", 1234);
    EXPECT_EQ(message->timeout, 1234u);
    // Equal to the whole timeout, so the request is left at 0 but not yet expired.
    tick(1234);
    EXPECT_TRUE(log_.entries().empty());
}

// The node answers an echo without the handler. Names change places and the id comes back, 4242
// being 0x1092 and so stored as 92 10. The request's 240000 and its two item bytes do not come
// back. The total is 32 for the header, 3 for "ME" and 7 for "CALLER", each with its NUL.
TEST_F(ServiceNodeTest, AnEchoRequestIsAnsweredByTheNodeItself) {
    RecordingNode node("ME", &log_);
    const Bytes echo = makeBuffer(MSG_ECHO_REQUEST, "CALLER", "ME", 240000, 4242, {Bytes{9, 9}});
    deliver(echo);
    const std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    const Bytes expected = {
        0x2A, 0,   0,    0,   0x20, 0,    0x03, 0,  // totalLength 42, header 32, kind 3
        0x03, 0,   0x20, 0,   0x07, 0,    0x23, 0,  // "ME" 3 at 32, "CALLER" 7 at 35
        0,    0,   0,    0,   0,    0,    0,    0,  // reserved, status 0, itemCount 0
        0,    0,   0,    0,   0x92, 0x10, 0,    0,  // table offsets 0, correlation id 4242
        'M',  'E', 0,    'C', 'A',  'L',  'L',  'E', 'R', 0,
    };
    EXPECT_EQ(out[0], expected);
    EXPECT_TRUE(log_.entries().empty());  // no onRequest
}

TEST_F(ServiceNodeTest, AnEchoRequestWithNameLengthsPastItsEndGetsNoAnswer) {
    RecordingNode node("ME", &log_);
    Bytes echo = makeBuffer(MSG_ECHO_REQUEST, "CALLER", "ME", 0, 1, {});
    // The offsets stay correct and only the stated length runs past the end. An answer that copied
    // names by their stated length would read beyond the buffer.
    writeU16Le(echo.data() + field::kSenderNameLength, 200);
    deliver(echo);
    EXPECT_TRUE(sent().empty());
}

TEST_F(ServiceNodeTest, AnEchoAnswerThatCannotBeAllocatedIsLeftOut) {
    RecordingNode node("ME", &log_);
    fake_->failAllocate = true;
    deliver(makeBuffer(MSG_ECHO_REQUEST, "CALLER", "ME", 0, 1, {}));
    EXPECT_TRUE(sent().empty());
}

// The reply is built from the request object the handler was given: its names change places, its
// id 808 is kept, and the status and items set by the handler go out with it. The depth is 1 while
// the handler runs and back at 0 afterwards.
TEST_F(ServiceNodeTest, ARequestIsHandledAndItsReplySent) {
    RecordingNode node("ME", &log_);
    node.handler = [&](IpcMessage& request) {
        EXPECT_EQ(node.callbackDepth(), 1);
        EXPECT_EQ(request.sequence, 12u);
        EXPECT_STREQ(request.localName(), "ME");
        EXPECT_EQ(request.requestCount(), 1u);
        request.status = 55;
        const uint8_t option[4] = {3, 0, 0, 0};
        request.addReplyItem(option, 4);
        request.setLocalName("IGNORED");  // the node sets its own name again
        return 1;
    };
    deliver(makeBuffer(MSG_REQUEST, "CALLER", "ME", 12, 808, {Bytes{'h', 'i'}}));
    EXPECT_EQ(node.callbackDepth(), 0);
    EXPECT_EQ(log_.entries(), Entries{"request:CALLER"});
    const std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], makeBuffer(MSG_REPLY, "ME", "CALLER", 55, 808, {Bytes{3, 0, 0, 0}}));
}

// The first buffer has a known kind but a count of 500 items that its table cannot hold; the other
// two are well formed but of kinds the node does not know. None may reach the handler or cause a
// reply.
TEST_F(ServiceNodeTest, RejectedAndUnknownBuffersGetNoAnswer) {
    RecordingNode node("ME", &log_);
    Bytes badRequest = makeBuffer(MSG_REQUEST, "CALLER", "ME", 1, 2, {Bytes{1}});
    writeU16Le(badRequest.data() + field::kItemCount, 500);
    deliver(badRequest);
    deliver(makeBuffer(4, "CALLER", "ME", 1, 2, {}));
    deliver(makeBuffer(0xFFFF, "CALLER", "ME", 1, 2, {}));
    EXPECT_TRUE(log_.entries().empty());
    EXPECT_TRUE(sent().empty());
    // A callback without a context has no node to pass the buffer to. The test asks no more than
    // that the call returns.
    ServiceNode::nodeCallback(nullptr, testing::libraryCopy(badRequest).release(), 0);
}

TEST_F(ServiceNodeTest, ARequestArrivingInsideTheHandlerIsHandledToItsEndThere) {
    // A handler may run a modal loop in which further callbacks arrive on the
    // same thread: the re-entrant request lock lets the inner one through.
    RecordingNode node("ME", &log_);
    int depthInside = 0;
    node.handler = [&](IpcMessage& request) {
        // Only the outer request, sequence 1, delivers another one. The inner has sequence 2 and
        // takes the other branch, so the nesting stops at depth 2.
        if (request.sequence == 1) {
            deliver(makeBuffer(MSG_REQUEST, "INNER", "ME", 2, 20, {}));
        } else {
            depthInside = node.callbackDepth();
        }
        request.status = static_cast<int32_t>(request.sequence);
        return 1;
    };
    deliver(makeBuffer(MSG_REQUEST, "OUTER", "ME", 1, 10, {}));
    EXPECT_EQ(depthInside, 2);
    EXPECT_EQ(log_.entries(), (Entries{"request:OUTER", "request:INNER"}));
    const std::vector<Bytes> out = sent();
    // The inner reply, id 20, goes out first, because the outer handler has not returned when the
    // inner request is finished.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(decodeHeader(out[0].data()).correlationId, 20u);
    EXPECT_EQ(decodeHeader(out[1].data()).correlationId, 10u);
}

// A window on this thread standing for the library's hidden window: what is
// posted to it runs `action` when the thread dispatches it.
class ActionWindow {
  public:
    ActionWindow()
        : handle_(platform::createWindow(
              [this](platform::WindowHandle, uint32_t, uintptr_t, intptr_t) -> intptr_t {
                  if (action_) {
                      // The action is moved out and the member cleared before it runs, so it may
                      // post a new action, and a message dispatched while it runs cannot start it
                      // a second time.
                      auto action = std::move(action_);
                      action_ = nullptr;
                      action();
                  }
                  return 0;
              })) {}
    // The window's procedure holds a pointer to this object, so the window must be gone before the
    // members are.
    ~ActionWindow() { platform::destroyWindow(handle_); }
    // Posts `action` to run at the next dispatch of this window.
    void post(std::function<void()> action) {
        // There is room for one action: a second post before the first is dispatched would replace
        // it.
        action_ = std::move(action);
        ASSERT_TRUE(platform::postMessage(handle_, platform::kMsgUser + 1, 0, 0));
    }

  private:
    // Declared before the handle, so it is already built if the window's procedure is called while
    // the window is being created.
    std::function<void()> action_;
    platform::WindowHandle handle_;
};

// A handler result of 0 asks the node to stop, but its reply still has to go out. The log shows
// the order: the reply is handed over while the queue is empty, and onStop comes after it.
TEST_F(ServiceNodeTest, RunStopsAfterTheReplyWhenTheHandlerGivesZero) {
    RecordingNode node("ME", &log_);
    node.handler = [](IpcMessage& request) {
        request.status = 3;
        return 0;
    };
    setEnqueueHook([&](const uint8_t*) {
        platform::Message message;
        // The quit request is not posted yet while the reply is handed over.
        log_.add("enqueue, queue " + std::to_string(platform::getMessageFor(&message, 0)));
        return 1;
    });
    ActionWindow window;
    // Posted before run, so that the node's own loop dispatches it and the request arrives inside
    // that loop.
    window.post([&]() { deliver(makeBuffer(MSG_REQUEST, "CALLER", "ME", 1, 5, {})); });
    node.run();
    EXPECT_EQ(log_.entries(), (Entries{"start", "request:CALLER", "enqueue, queue 2", "stop"}));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(decodeHeader(sent()[0].data()).sequenceOrStatus, 3u);
}

// The reply comes while the library's call is still running, before sendSync starts to wait. It
// has to notice that the message is already complete and return without taking anything from the
// queue.
TEST_F(ServiceNodeTest, SendSyncWhoseReplyCameBeforeTheWaitReturnsAtOnce) {
    RecordingNode node("ME", &log_);
    setEnqueueHook([&](const uint8_t* buffer) {
        const Bytes request(buffer, buffer + statedTotalLength(buffer));
        deliver(replyTo(request, 0, {Bytes{7}}));
        return 1;
    });
    // A marker in the queue ahead of the send: a loop that ran would have taken it out.
    ASSERT_TRUE(
        platform::postThreadMessage(platform::currentThreadId(), platform::kMsgUser + 9, 0, 0));
    RecordingMessage message(&log_, "S");
    EXPECT_EQ(node.sendSync(message), 1);
    EXPECT_EQ(message.status, 0);
    EXPECT_EQ(message.replyCount(), 1u);
    EXPECT_EQ(node.dispatched, 0);
    // The loop never ran: the earlier message is still first in the queue,
    // and the wake-up follows it.
    platform::Message next;
    ASSERT_EQ(platform::getMessageFor(&next, 0), 1);
    EXPECT_EQ(next.id, platform::kMsgUser + 9);
    ASSERT_EQ(platform::getMessageFor(&next, 0), 1);
    EXPECT_EQ(next.id, WM_REQUEST_DONE);
    // The wake-up carries no pointer to the message. It can stay in the queue after sendSync has
    // returned, when the caller's message may be gone.
    EXPECT_EQ(next.wParam, 0u);
    EXPECT_EQ(next.lParam, 0);
}

// The reply is only posted during the send, so it arrives when the wait dispatches the window's
// message. A node that blocked its own thread without running a loop would never get it.
TEST_F(ServiceNodeTest, SendSyncOnTheNodeThreadGetsItsReplyInsideTheWait) {
    RecordingNode node("ME", &log_);
    ActionWindow window;
    setEnqueueHook([&](const uint8_t* buffer) {
        const Bytes request(buffer, buffer + statedTotalLength(buffer));
        // The request is captured as a copy, because the action runs after the hook has returned
        // and must not depend on the buffer it was shown.
        window.post([this, request]() { deliver(replyTo(request, 2, {Bytes{1}, Bytes{}})); });
        return 1;
    });
    EchoMessage echo(240000);
    echo.setRemoteName("PEER");
    EXPECT_EQ(node.sendSync(echo), 1);
    EXPECT_EQ(echo.status, 2);
    EXPECT_EQ(echo.replyCount(), 2u);
    // One is the window's message; the wake-up that ends the wait is not passed to dispatch.
    EXPECT_EQ(node.dispatched, 1);  // through the virtual dispatch
    EXPECT_EQ(node.pendingCount(), 0u);
    const std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(decodeHeader(out[0].data()).kind, MSG_ECHO_REQUEST);
}

// The 0 tells the caller that the wait ended without a completion. The message lives on the
// caller's stack, so its request has to leave the pending list before sendSync returns, or a later
// reply would be written into a dead object.
TEST_F(ServiceNodeTest, SendSyncEndedByQuitWithdrawsItsRequest) {
    RecordingNode node("ME", &log_);
    ActionWindow window;
    setEnqueueHook([&](const uint8_t*) {
        window.post([]() { platform::postQuitMessage(0); });
        return 1;
    });
    RecordingMessage message(&log_, "S");
    EXPECT_EQ(node.sendSync(message), 0);
    EXPECT_EQ(node.pendingCount(), 0u);
    // A reply or a tick afterwards touches neither the message nor the log.
    deliver(replyTo(sent().at(0), 9, {Bytes{1}}));
    tick(100000);
    EXPECT_TRUE(log_.entries().empty());
    EXPECT_EQ(message.status, 0);
    EXPECT_EQ(message.replyCount(), 0u);
    // The quit request was consumed, and nothing was posted for the request.
    platform::Message next;
    EXPECT_EQ(platform::getMessageFor(&next, 0), 2);
}

// The node unregisters first, so the library has no registered callback for it while the messages
// are completed. Then they go newest first, each deleted before the next is completed. The older
// message logs the fake's latest call from inside its completion, which is how the order becomes
// visible.
TEST_F(ServiceNodeTest, DestructionCompletesPendingRequestsAsNotSent) {
    auto node = std::make_unique<RecordingNode>("ME", &log_);
    RecordingMessage* older = sendWithTimeout(*node, "older", 15000);
    sendWithTimeout(*node, "newer", 15000);
    older->whileCompleting = [&]() {
        log_.add(fake_->calls.back());  // unregistered before completing
    };
    node.reset();
    EXPECT_EQ(log_.entries(),
              (Entries{"complete:newer:NOT_SENT", "delete:newer", "complete:older:NOT_SENT",
                       "DeleteSvcNode(ME)", "delete:older"}));
}

// Once shut down, the node treats a send like one that never registered: completed as NOT_SENT on
// the calling thread. The call list still has a single DeleteSvcNode after the second shutdown.
TEST_F(ServiceNodeTest, AfterShutdownEverySendFails) {
    RecordingNode node("ME", &log_);
    node.shutdown();
    EXPECT_FALSE(node.isValid());
    node.sendAsync(std::make_unique<RecordingMessage>(&log_, "A"));
    EXPECT_EQ(log_.entries(), (Entries{"complete:A:NOT_SENT", "delete:A"}));
    node.shutdown();  // idempotent
    EXPECT_EQ(fake_->calls, (Entries{"CreateSvcNode(ME)", "DeleteSvcNode(ME)"}));
}

}  // namespace
}  // namespace zv::ipc
