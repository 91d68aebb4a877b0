// Opening and closing with the real service thread over the fake messaging
// library: both roles and both calling-side forms, the failures of opening,
// ZVOpen on a connection in use, and ZVClose with its hand-over of the
// pending batch, the stop of the thread and the release of waiting calls.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/data_message.h"
#include "ipc/message_buffer.h"
#include "platform/message_queue.h"
#include "platform/sync.h"
#include "tests/hostenv/test_support.h"
#include "tests/ipc/test_buffers.h"
#include "tests/transport_core/core_test_support.h"
#include "transport/data_message_completion.h"
#include "transport/service_thread.h"
#include "transport/transport_node.h"
#include "transport/zv_open_close.h"
#include "transport/zv_receive.h"

namespace zv::transport {
namespace {

using testing::Bytes;
using testing::SentMessage;

// Drives openConnection and closeConnection against fakes of the host services and the messaging
// library, while the service thread is real. The enqueue hook set in SetUp is the meeting point:
// it records each buffer the code under test offers, then decides whether the library takes it. A
// test steers the greeting through acceptGreeting_ and whileGreeting_ before it opens, and
// afterwards reads the outcome from s(), from the call log and from offered(). Recording happens
// on other threads than the reading, so offered_ is touched only under offeredLock_.
class OpenCloseTest : public testing::CoreNodeTest {
  protected:
    void SetUp() override {
        CoreNodeTest::SetUp();
        setHostServicesForTesting(&host_);
        // Unless a test says otherwise, the messaging library refuses the
        // greeting echo (its outcome does not matter), so opening never waits
        // for an answer. Every buffer offered is kept.
        setEnqueueHook([this](const uint8_t* buffer) -> int32_t {
            // The hook gets a bare pointer, so the total length in the header is what bounds both
            // copies of the buffer below.
            const ipc::BufferHeader header = ipc::decodeHeader(buffer);
            {
                // The inner block releases the lock before whileGreeting_ runs. One test blocks
                // inside that callback, and with the lock still held a call of offered() on
                // another thread would stall until the callback returned.
                std::lock_guard<std::mutex> hold(offeredLock_);
                offered_.emplace_back(buffer, buffer + header.totalLength);
            }
            // Requests and other kinds are accepted with 1, so a batch handed over during closing
            // counts as sent. Only the echo request depends on acceptGreeting_.
            if (header.kind != ipc::MSG_ECHO_REQUEST) {
                return 1;
            }
            // The callback runs before the hook returns its verdict. An answer or a time-out
            // produced in it therefore arrives while EnqueueMessage of the greeting is still under
            // way, the earliest moment possible.
            if (whileGreeting_) {
                whileGreeting_(Bytes(buffer, buffer + header.totalLength));
            }
            return acceptGreeting_ ? 1 : 0;
        });
    }
    void TearDown() override {
        // Closing comes first, while the fake host services and the hooks are still in place for a
        // service thread that may be running. For a test that has closed already, this is one more
        // close without effect.
        closeConnection(s());  // no thread outlives the test
        setHostServicesForTesting(nullptr);
        setReceiveHookForTesting(nullptr);
        CoreNodeTest::TearDown();
    }

    // Every buffer handed to EnqueueMessage, accepted or not.
    std::vector<SentMessage> offered() {
        // Decoding under the lock into a new vector gives the caller a snapshot: buffers offered
        // later do not appear in it, so a test calls this again after each step it wants to check.
        std::lock_guard<std::mutex> hold(offeredLock_);
        std::vector<SentMessage> messages;
        for (const Bytes& buffer : offered_) {
            messages.push_back(testing::decodeSent(buffer));
        }
        return messages;
    }

    // Compares whole strings, so CreateSvcNode(LOCAL) does not also count
    // CreateSvcNode(LOCALNODE).
    size_t countCalls(const std::string& call) {
        const auto all = calls();
        return static_cast<size_t>(std::count(all.begin(), all.end(), call));
    }

    // The plain pointer is good only until a close takes the node down. Tests use it between
    // opening and closing, and afterwards only compare a fresh load with nullptr.
    TransportNode* node() { return s().node.load(); }
    // A wait of 0 is a poll. Where the thread ends on its own schedule and not within
    // closeConnection, a test has to use ended.wait() instead.
    bool threadEnded() { return s().service.ended.waitFor(0); }
    // Reads the field without sendLock, hence the switched-off analysis. The tests call it only
    // after closeConnection has returned or the closing thread has been joined.
    int32_t messageInFlight() ZV_NO_THREAD_SAFETY_ANALYSIS { return s().messageInFlight; }

    // Its commandText selects the form of the calling side: the options in it lead to the remote
    // form, and without them the names passed to openConnection are used.
    hostenv::testing::FakeHostServices host_;
    // Runs on the service thread, inside EnqueueMessage of the greeting.
    std::function<void(const Bytes& greeting)> whileGreeting_;
    // Neither this flag nor whileGreeting_ has a lock, so both must be set before openConnection
    // starts the service thread that reads them.
    bool acceptGreeting_ = false;
    std::mutex offeredLock_;
    std::vector<Bytes> offered_;
};

// The second close shows that the first left nothing behind. The value 1 in closed is also the
// state before any opening, and the empty call log shows that the library is not touched at all.
TEST_F(OpenCloseTest, CloseWithoutOpenChangesNothing) {
    EXPECT_EQ(closeConnection(s()), TRANSP_OK);
    EXPECT_EQ(closeConnection(s()), TRANSP_OK);
    EXPECT_EQ(s().closed.load(), 1);
    EXPECT_EQ(node(), nullptr);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(s().status.load(), TRANSP_OK);
}

// A null destination selects the answering role. This role fills in neither partner nor connection
// info on opening, since the partner is known only once a request comes in, and its node runs with
// the steady timer from the start.
TEST_F(OpenCloseTest, AnsweringSideOpensAndCloses) {
    ASSERT_EQ(openConnection(s(), "ANSWER", nullptr), TRANSP_OK);
    EXPECT_EQ(countCalls("CreateSvcNode(ANSWER)"), 1u);
    ASSERT_NE(node(), nullptr);
    EXPECT_TRUE(node()->isValid());
    EXPECT_EQ(node()->timerPeriod(), STEADY_TIMER_MS);
    EXPECT_EQ(s().closed.load(), 0);
    EXPECT_EQ(s().answering.load(), 1);
    EXPECT_TRUE(s().partnerName.empty());
    EXPECT_TRUE(s().connectionInfo.empty());
    EXPECT_TRUE(offered().empty()) << "no greeting from the answering side";
    EXPECT_FALSE(threadEnded());

    EXPECT_EQ(closeConnection(s()), TRANSP_OK);
    EXPECT_EQ(node(), nullptr);
    EXPECT_EQ(countCalls("DeleteSvcNode(ANSWER)"), 1u);
    EXPECT_EQ(s().closed.load(), 1);
    EXPECT_TRUE(threadEnded()) << "no thread of a closed connection stays behind";
    EXPECT_EQ(s().service.window.load(), platform::kNoWindow);
    // The event has to be unset again after the close; left set, it would let the next wait for an
    // opening pass at once.
    EXPECT_FALSE(s().openedEvent.waitFor(0));
    EXPECT_EQ(s().answering.load(), 1) << "nothing sets it back";
    EXPECT_EQ(s().status.load(), TRANSP_OK);
    EXPECT_EQ(s().nodeClosing.load(), 0);
}

// A destination selects the calling role. The default hook refuses the greeting, so TRANSP_OK here
// shows that opening does not depend on the partner. The first timer period differs from that of
// the answering side.
TEST_F(OpenCloseTest, CallingSideLocalForm) {
    ASSERT_EQ(openConnection(s(), "LOCAL", "DEST"), TRANSP_OK) << "also without an answer";
    EXPECT_EQ(countCalls("CreateSvcNode(LOCAL)"), 1u);
    EXPECT_EQ(s().partnerName.value(), "DEST");
    EXPECT_EQ(s().connectionInfo.value(), "Local");
    EXPECT_EQ(s().remoteFlag.load(), 0);
    EXPECT_EQ(s().closed.load(), 0);
    EXPECT_EQ(node()->timerPeriod(), CALLING_FIRST_TIMER_MS);
    const auto greeting = offered();
    // Exactly one greeting, without items, goes to the partner; the name in partnerName and the
    // addressee must agree.
    ASSERT_EQ(greeting.size(), 1u);
    EXPECT_EQ(greeting[0].kind, ipc::MSG_ECHO_REQUEST);
    EXPECT_EQ(greeting[0].sequenceOrStatus, ECHO_SEQUENCE);
    EXPECT_EQ(greeting[0].sender, "LOCAL");
    EXPECT_EQ(greeting[0].addressee, "DEST");
    EXPECT_TRUE(greeting[0].items.empty());

    EXPECT_EQ(closeConnection(s()), TRANSP_OK);
    // The close clears what belongs to the connection, partnerName and connectionInfo, but not
    // what the caller chose, localName and destinationName. A later opening with null names relies
    // on that.
    EXPECT_TRUE(s().partnerName.empty());
    EXPECT_TRUE(s().connectionInfo.empty());
    EXPECT_EQ(s().destinationName.value(), "DEST") << "names stay for the next ZVOpen";
}

TEST_F(OpenCloseTest, CallingSideRemoteForm) {
    // With these options the command line wins over the arguments: /N gives the partner, /L the
    // name of the own node and /S the connection info. The second argument still matters for not
    // being null, which selects the calling role. The -L shows that a dash introduces an option as
    // well as a slash.
    host_.commandText = "host.exe /N:NODE -L:LOCALNODE /S:RemoteDesk";
    ASSERT_EQ(openConnection(s(), "ignored", "selects-calling"), TRANSP_OK);
    EXPECT_EQ(countCalls("CreateSvcNode(LOCALNODE)"), 1u);
    EXPECT_EQ(s().partnerName.value(), "NODE");
    EXPECT_EQ(s().connectionInfo.value(), "RemoteDesk");
    EXPECT_EQ(s().remoteFlag.load(), 1);
    const auto greeting = offered();
    ASSERT_EQ(greeting.size(), 1u);
    EXPECT_EQ(greeting[0].addressee, "NODE");
    EXPECT_EQ(closeConnection(s()), TRANSP_OK);
    EXPECT_EQ(s().remoteFlag.load(), 0);
}

// The three ends an accepted or refused echo can have: the library does not take it, the partner
// replies, or no reply comes within the time-out.
enum class Greeting { kRefused, kAnswered, kTimedOut };

struct GreetingCase {
    const char* name;
    Greeting greeting;
};

// Tests are named by the case.
void PrintTo(const GreetingCase& c, std::ostream* out) {
    *out << c.name;
}

class GreetingOutcome : public OpenCloseTest, public ::testing::WithParamInterface<GreetingCase> {};

// The expectations are the same for the three cases, which is the point: the greeting's end
// changes neither the result nor the stored status nor the timer. A pending count of 0 shows that
// no echo is left waiting in the node.
TEST_P(GreetingOutcome, OpeningGoesOnWhateverBecomesOfTheEcho) {
    switch (GetParam().greeting) {
        case Greeting::kRefused:
            break;
        case Greeting::kAnswered:
            acceptGreeting_ = true;
            // The partner's node answers at once, on the service thread.
            whileGreeting_ = [this](const Bytes& greeting) {
                // The buffer is built as a reply to the greeting, then its kind field is
                // overwritten with MSG_ECHO_REPLY, because an echo is answered with a kind of its
                // own. The move hands the buffer over to deliver.
                ipc::MessageBufferPtr answer = ipc::testing::replyTo(greeting, 0);
                ipc::writeU16Le(answer.get() + ipc::field::kKind, ipc::MSG_ECHO_REPLY);
                deliver(std::move(answer));
            };
            break;
        case Greeting::kTimedOut:
            acceptGreeting_ = true;
            // One millisecond past the default time-out, so the limit has passed whether it is
            // compared with > or with >=.
            whileGreeting_ = [this](const Bytes&) { tick(ipc::kDefaultRequestTimeoutMs + 1); };
            break;
    }
    EXPECT_EQ(openConnection(s(), "LOCAL", "DEST"), TRANSP_OK);
    EXPECT_EQ(s().status.load(), TRANSP_OK);
    EXPECT_EQ(s().closed.load(), 0);
    EXPECT_EQ(node()->pendingCount(), 0u) << "opening waited for the greeting's end";
    EXPECT_EQ(node()->timerPeriod(), CALLING_FIRST_TIMER_MS);
}

INSTANTIATE_TEST_SUITE_P(Cases, GreetingOutcome,
                         ::testing::Values(GreetingCase{"NotSent", Greeting::kRefused},
                                           GreetingCase{"Answered", Greeting::kAnswered},
                                           GreetingCase{"TimedOut", Greeting::kTimedOut}),
                         [](const ::testing::TestParamInfo<GreetingCase>& info) {
                             // Google Test builds the test name from this string and accepts only
                             // letters, digits and underscores in it, each name once per suite.
                             // New cases need names of that form.
                             return info.param.name;
                         });

struct RemoteFailureCase {
    const char* name;
    // A std::string and not a pointer, because the two cases with overlong options build their
    // text at run time.
    std::string commandLine;
};

// Tests are named by the case.
void PrintTo(const RemoteFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class RemoteFormFailure : public OpenCloseTest,
                          public ::testing::WithParamInterface<RemoteFailureCase> {};

// The arguments alone would open the local form, as CallingSideLocalForm shows. A failure here
// thus comes from the command line, and it proves that a faulty remote form does not fall back to
// the local one.
TEST_P(RemoteFormFailure, OpensNothing) {
    host_.commandText = GetParam().commandLine;
    EXPECT_EQ(openConnection(s(), "LOCAL", "DEST"), TRANSP_ERROR_ZORVIK);
    // rfind with position 0 is a test for a prefix, so the loop rejects the creation of a node
    // under whatever name and lets other library calls pass.
    for (const std::string& call : calls()) {
        EXPECT_EQ(call.rfind("CreateSvcNode", 0), std::string::npos) << call;
    }
    EXPECT_EQ(node(), nullptr);
    EXPECT_EQ(s().status.load(), TRANSP_ERROR_ZORVIK);
    EXPECT_EQ(s().closed.load(), 1);
    EXPECT_EQ(s().remoteFlag.load(), 0);
    EXPECT_TRUE(s().partnerName.empty());
    EXPECT_TRUE(s().connectionInfo.empty());
    EXPECT_TRUE(offered().empty());
    // Closing is still allowed after a failed opening, returns TRANSP_OK, and must leave no
    // service thread running.
    EXPECT_EQ(closeConnection(s()), TRANSP_OK);
    EXPECT_TRUE(threadEnded());
}

// Each line spoils one option and keeps the others usable. OnlyN2 is the subtle one: /N2 is enough
// to leave the local form, which would have succeeded, but it does not supply the partner that /N
// gives. The overlong values have exactly LONG_TEXT_CAPACITY characters, which leaves no room for
// the terminator.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteFormFailure,
    ::testing::Values(
        RemoteFailureCase{"NoOptionS", "host /N:NODE /L:LOCALNODE"},
        RemoteFailureCase{"NoOptionL", "host /N:NODE /S:Desk"},
        RemoteFailureCase{"OnlyN2", "host /N2:abc /L:LOCALNODE /S:Desk"},
        RemoteFailureCase{"EmptyOptionS", "host /N:NODE /L:LOCALNODE /S:"},
        RemoteFailureCase{"EmptyOptionL", "host /N:NODE /L: /S:Desk"},
        RemoteFailureCase{"OptionNTooLong",
                          "host /N:" + std::string(LONG_TEXT_CAPACITY, 'n') + " /L:X /S:Desk"},
        RemoteFailureCase{"OptionSTooLong",
                          "host /N:NODE /L:X /S:" + std::string(LONG_TEXT_CAPACITY, 's')}),
    [](const ::testing::TestParamInfo<RemoteFailureCase>& info) { return info.param.name; });

struct GltServiceCase {
    const char* name;
    // Null stands for the answering side, as in the call of openConnection.
    const char* destination;
    int32_t expected;
};

// Tests are named by the case.
void PrintTo(const GltServiceCase& c, std::ostream* out) {
    *out << c.name;
}

class GltService : public OpenCloseTest, public ::testing::WithParamInterface<GltServiceCase> {};

TEST_P(GltService, ForbidsOnlyTheCallingSide) {
    const GltServiceCase& c = GetParam();
    {
        // Registers the name in the fake before opening, so the service appears to be present. The
        // fake is shared with the service thread, hence its mutex.
        std::lock_guard<std::mutex> hold(fake_->mutex);
        fake_->existingNames.insert(GLT_SERVICE_NODE);
    }
    EXPECT_EQ(openConnection(s(), "LOCAL", c.destination), c.expected);
    // The refusal must come before the node is created: for the calling side the count is 0, not a
    // creation followed by a deletion.
    EXPECT_EQ(countCalls("CreateSvcNode(LOCAL)"), c.expected == TRANSP_OK ? 1u : 0u);
    EXPECT_EQ(s().status.load(), c.expected);
    EXPECT_EQ(s().closed.load(), c.expected == TRANSP_OK ? 0 : 1);
    EXPECT_TRUE(s().connectionInfo.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GltService,
    ::testing::Values(GltServiceCase{"CallingSide", "DEST", TRANSP_ERROR_ZORVIK},
                      GltServiceCase{"AnsweringSide", nullptr, TRANSP_OK}),
    [](const ::testing::TestParamInfo<GltServiceCase>& info) { return info.param.name; });

struct NameCase {
    const char* name;
    size_t localLength;
    // A length of 0 makes the test pass nullptr, thus the answering role, and not an empty
    // destination name.
    size_t destinationLength;
    int32_t expected;
};

// Tests are named by the case.
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class OpenNames : public OpenCloseTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(OpenNames, NameThatDoesNotFitIsRefused) {
    const NameCase& c = GetParam();
    // The old name makes a refused opening distinguishable from one that overwrote the name before
    // it failed.
    ASSERT_TRUE(s().localName.assign("OLD"));
    const std::string local(c.localLength, 'l');
    const std::string destination(c.destinationLength, 'd');
    EXPECT_EQ(openConnection(s(), local.c_str(),
                             c.destinationLength == 0 ? nullptr : destination.c_str()),
              c.expected);
    if (c.expected == TRANSP_OK) {
        EXPECT_EQ(s().localName.value(), local);
        EXPECT_EQ(countCalls("CreateSvcNode(" + local + ")"), 1u);
    } else {
        EXPECT_EQ(s().localName.value(), "OLD") << "nothing changed";
        EXPECT_TRUE(s().destinationName.empty());
        EXPECT_TRUE(calls().empty()) << "no thread started";
        // Unlike a failure of the remote form, a name that does not fit is only returned. The
        // stored status stays TRANSP_OK, so a following call with proper names is not held up by
        // it.
        EXPECT_EQ(s().status.load(), TRANSP_OK) << "not stored";
    }
}

// The capacity counts the terminator: NAME_CAPACITY - 1 characters fit and NAME_CAPACITY do not.
// In DestinationTooLong the local name of 5 characters would fit, yet "OLD" must survive, so both
// names have to be checked before either is stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenNames,
    ::testing::Values(NameCase{"LongestLocalName", NAME_CAPACITY - 1, 0, TRANSP_OK},
                      NameCase{"LocalNameTooLong", NAME_CAPACITY, 0, TRANSP_ERROR_ZORVIK},
                      NameCase{"DestinationTooLong", 5, NAME_CAPACITY, TRANSP_ERROR_ZORVIK}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

TEST_F(OpenCloseTest, NodeThatCannotRegister) {
    {
        std::lock_guard<std::mutex> hold(fake_->mutex);
        fake_->refuseCreate = true;
    }
    EXPECT_EQ(openConnection(s(), "ANSWER", nullptr), TRANSP_ERROR_ZORVIK);
    // A node that failed to register is kept, though invalid. It marks the connection as in use,
    // which is why the second opening below creates nothing and just returns the stored error
    // until closeConnection has cleared up.
    ASSERT_NE(node(), nullptr) << "it stays for ZVClose";
    EXPECT_FALSE(node()->isValid());
    EXPECT_EQ(s().closed.load(), 1);
    // The thread may still be on its way out when openConnection returns, so the test waits here
    // where a poll could come too early.
    ASSERT_TRUE(s().service.ended.wait()) << "the thread ends at once";
    EXPECT_EQ(openConnection(s(), "OTHER", nullptr), TRANSP_ERROR_ZORVIK)
        << "in use until closed; the status is sticky";
    EXPECT_EQ(countCalls("CreateSvcNode(OTHER)"), 0u);
    EXPECT_EQ(closeConnection(s()), TRANSP_OK);
    EXPECT_EQ(node(), nullptr);
}

TEST_F(OpenCloseTest, OpenWhileOpenLeavesTheConnectionAlone) {
    ASSERT_EQ(openConnection(s(), "ANSWER", nullptr), TRANSP_OK);
    TransportNode* first = node();
    // Other names and the other role are passed on purpose: none of them may reach the state while
    // the first node exists.
    EXPECT_EQ(openConnection(s(), "OTHER", "DEST"), TRANSP_OK);
    EXPECT_EQ(node(), first);
    EXPECT_EQ(countCalls("CreateSvcNode(OTHER)"), 0u);
    EXPECT_EQ(s().localName.value(), "ANSWER");
    EXPECT_TRUE(s().destinationName.empty()) << "the role stays";
    // A status planted by hand shows that the return value of the second opening is read from the
    // state and is not a fixed TRANSP_OK.
    s().status.store(TRANSP_ERROR_BUSY);
    EXPECT_EQ(openConnection(s(), nullptr, nullptr), TRANSP_ERROR_BUSY) << "the current status";
}

TEST_F(OpenCloseTest, ReopenWithNullNamesReusesTheNames) {
    ASSERT_EQ(openConnection(s(), "ANSWER", nullptr), TRANSP_OK);
    ASSERT_EQ(closeConnection(s()), TRANSP_OK);
    ASSERT_EQ(openConnection(s(), nullptr, nullptr), TRANSP_OK);
    // The log covers both openings, so 2 means one creation for each. The second one took its name
    // from localName, which the close had left in place.
    EXPECT_EQ(countCalls("CreateSvcNode(ANSWER)"), 2u);
    EXPECT_EQ(s().closed.load(), 0);
}

struct BatchCase {
    const char* name;
    int32_t batching;
    bool handedOver;
};

// Tests are named by the case.
void PrintTo(const BatchCase& c, std::ostream* out) {
    *out << c.name;
}

class CloseBatch : public OpenCloseTest, public ::testing::WithParamInterface<BatchCase> {};

// Without the linger (ZORVIK_CLOSE_LINGER=0) ZVClose hands the batch over
// and takes the node down at once.
TEST_P(CloseBatch, PendingBatchGoesOutWhenBatching) ZV_NO_THREAD_SAFETY_ANALYSIS {
    const BatchCase& c = GetParam();
    // Must be off here: with the linger on, the close would wait for the request marked as in
    // flight below, and nobody answers it in this test.
    s().lingerOnClose.store(0);
    ASSERT_EQ(openConnection(s(), "ANSWER", nullptr), TRANSP_OK);
    s().batching.store(c.batching);
    {
        // The service thread is running already, and the pending message, the in-flight mark and
        // the byte count have to change together, so they are planted under sendLock.
        platform::MutexLock hold(s().sendLock);
        auto batch = std::make_unique<ipc::DataMessage>(7, 0);
        const Bytes p7 = testing::pattern(5, 7);
        const Bytes p8 = testing::pattern(6, 8);
        batch->addRequestItem(p7.data(), 5);
        batch->addRequestItem(p8.data(), 6);
        batch->setRemoteName("PARTNER");
        // release() gives the batch to the state as a raw pointer. From here closeConnection has
        // to free it, whether it sends the batch or drops it.
        s().pendingMessage = batch.release();
        s().messageInFlight = 1;
        // The sum of the two items planted above, 5 + 6 bytes.
        s().inFlightBytes = 11;
    }
    EXPECT_EQ(closeConnection(s()), TRANSP_OK);
    const auto sent = offered();
    // Without batching the pending message is not sent but still has to vanish from the state,
    // which the checks at the end cover for both cases.
    ASSERT_EQ(sent.size(), c.handedOver ? 1u : 0u);
    if (c.handedOver) {
        EXPECT_EQ(sent[0].kind, ipc::MSG_REQUEST);
        EXPECT_EQ(sent[0].sequenceOrStatus, 7u);
        EXPECT_EQ(sent[0].sender, "ANSWER");
        EXPECT_EQ(sent[0].addressee, "PARTNER");
        EXPECT_EQ(sent[0].items.size(), 2u);
    }
    // Nothing of the closed node is in flight any more (ASan would report a
    // batch left behind).
    EXPECT_EQ(s().pendingMessage, nullptr);
    EXPECT_EQ(messageInFlight(), 0);
    EXPECT_EQ(s().inFlightBytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseBatch,
                         ::testing::Values(BatchCase{"Batching", 1, true},
                                           BatchCase{"NotBatching", 0, false}),
                         [](const ::testing::TestParamInfo<BatchCase>& info) {
                             return info.param.name;
                         });

// A lingering ZVClose waits for the request in flight. Its success sends the
// pending batch on, and the close waits for the batch's answer too; a failure
// ends the wait at once, with the batch handed over as without the linger.
struct LingerCase {
    const char* name;
    int32_t firstReply;  // the status of the request in flight
};

void PrintTo(const LingerCase& c, std::ostream* out) {
    *out << c.name;
}

class CloseLinger : public OpenCloseTest, public ::testing::WithParamInterface<LingerCase> {
  protected:
    // Filters by kind so that other messages do not disturb the count. It may be called while the
    // closing thread is still at work, since offered() copies under its lock.
    size_t requestsOffered() {
        const auto sent = offered();
        return static_cast<size_t>(
            std::count_if(sent.begin(), sent.end(),
                          [](const SentMessage& m) { return m.kind == ipc::MSG_REQUEST; }));
    }
    // Returns once the closing thread waits for a change.
    void awaitLingering() {
        // Watches the number of waiters on drainEvent instead of sleeping for a fixed time, so the
        // checks that follow do not depend on how fast the closing thread gets there.
        while (s().service.drainEvent.waiterCountForTesting() == 0) {
            std::this_thread::yield();
        }
    }
    // Hands the outcome of a request straight to completeDataMessage on the calling thread, in
    // place of a reply that travels through the library and the node.
    void complete(uint32_t sequence, int32_t status) {
        ipc::DataMessage reply(sequence, 0);
        reply.status = status;
        completeDataMessage(s(), reply);
    }
};

// Request 6 is in flight and batch 7 is pending. In the case Answered, completing 6 sends 7 and
// the close waits a second time until 7 is completed as well. In the case Failed, completing 6
// with REPLY_BUSY ends the wait, and the close itself hands 7 over. Either way one request has
// been offered in the end.
TEST_P(CloseLinger, WaitsUntilNothingIsInFlight) ZV_NO_THREAD_SAFETY_ANALYSIS {
    const LingerCase& c = GetParam();
    ASSERT_EQ(openConnection(s(), "ANSWER", nullptr), TRANSP_OK);
    s().batching.store(1);
    {
        platform::MutexLock hold(s().sendLock);
        auto batch = std::make_unique<ipc::DataMessage>(7, 0);
        const Bytes p7 = testing::pattern(5, 7);
        batch->addRequestItem(p7.data(), 5);
        batch->setRemoteName("PARTNER");
        s().pendingMessage = batch.release();
        s().messageInFlight = 1;  // request 6, not answered yet
        s().inFlightBytes = 5;
    }
    std::atomic<bool> closeReturned{false};
    std::thread closer([&] {
        EXPECT_EQ(closeConnection(s()), TRANSP_OK);
        closeReturned.store(true);
    });
    // The completion below must meet a close that is already waiting; otherwise the test would not
    // exercise the wake-up.
    awaitLingering();
    EXPECT_FALSE(closeReturned.load());
    EXPECT_EQ(s().closed.load(), 1);  // set before the wait: no new ZVSend
    EXPECT_EQ(requestsOffered(), 0u) << "the batch waits for the request in flight";
    complete(6, c.firstReply);
    if (c.firstReply == REPLY_OK) {
        EXPECT_EQ(requestsOffered(), 1u) << "the success sent the batch on";
        awaitLingering();
        EXPECT_FALSE(closeReturned.load()) << "the batch is not answered yet";
        complete(7, REPLY_OK);
    }
    // The join orders all writes of the closing thread before the reads below, which take no lock.
    closer.join();
    EXPECT_EQ(requestsOffered(), 1u);
    // The failure of request 6 stays visible in the status, although closeConnection itself
    // returned TRANSP_OK.
    EXPECT_EQ(s().status.load(), c.firstReply == REPLY_OK ? TRANSP_OK : TRANSP_ERROR_BUSY);
    EXPECT_EQ(s().pendingMessage, nullptr);
    EXPECT_EQ(messageInFlight(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseLinger,
                         ::testing::Values(LingerCase{"Answered", REPLY_OK},
                                           LingerCase{"Failed", REPLY_BUSY}),
                         [](const ::testing::TestParamInfo<LingerCase>& info) {
                             return info.param.name;
                         });

// The cap: four tries at the effective request time-out, plus the margin.
TEST_F(OpenCloseTest, LingerCapFollowsTheRequestTimeOut) {
    // With the fake's setting untouched the request time-out is 45000 ms, so the cap is 180000 ms
    // plus the margin. After the change to 300 it is 1200 ms plus the margin, without any opening
    // in between: the cap is worked out afresh from the current setting on each call.
    EXPECT_EQ(lingerCapMs(s()), 4u * 45000u + LINGER_MARGIN_MS);
    fake_->globalTimeout = 300;
    EXPECT_EQ(lingerCapMs(s()), 4u * 300u + LINGER_MARGIN_MS);
}

// ZORVIK_CLOSE_LINGER: 0 or 1; anything else keeps the default (linger).
TEST(CloseLingerSetting, IsReadAsZeroOrOne) {
    struct Row {
        const char* value;
        bool lingers;
    };
    // Only the exact text "0" switches the linger off. "00" and "0 " show that the whole string is
    // compared, not its first character or its numeric value.
    for (const Row& row : {Row{nullptr, true}, Row{"1", true}, Row{"0", false}, Row{"", true},
                           Row{"yes", true}, Row{"00", true}, Row{"0 ", true}}) {
        // A static variable can be used in a lambda without being captured, so the lambda below
        // still converts to a plain function pointer.
        static const char* current = nullptr;
        current = row.value;
        const bool lingers = closeLingersFromEnvironment([](const char* name) -> const char* {
            // Answers only for the right variable name. If another one were asked for, the row
            // with "0" would see an unset variable and fail.
            return std::string(name) == "ZORVIK_CLOSE_LINGER" ? current : nullptr;
        });
        EXPECT_EQ(lingers, row.lingers) << (row.value != nullptr ? row.value : "(unset)");
    }
}

TEST_F(OpenCloseTest, CloseReleasesAWaitingReceive) {
    platform::Event waiting;
    // The hook reports that the receiver has reached its wait. Closing before that would test a
    // receive on a closed connection, not the release of a waiting one.
    setReceiveHookForTesting([&waiting](ReceiveStage stage) {
        if (stage == ReceiveStage::kWaiting) {
            waiting.set();
        }
    });
    ASSERT_EQ(openConnection(s(), "ANSWER", nullptr), TRANSP_OK);
    std::atomic<int32_t> result{1};
    std::thread receiver([&] {
        uint8_t buffer[16];
        result = receivePacket(s(), buffer, sizeof buffer);
    });
    ASSERT_TRUE(waiting.wait());
    EXPECT_EQ(closeConnection(s()), TRANSP_OK);
    receiver.join();
    EXPECT_EQ(result.load(), TRANSP_ERROR_CLOSED);
}

TEST_F(OpenCloseTest, LoopThatEndedByItselfLeavesTheNodeToClose) {
    // A quit request on the service thread while it greets: its loop ends at
    // once, as after a refused takeover.
    whileGreeting_ = [](const Bytes&) { platform::postQuitMessage(0); };
    ASSERT_EQ(openConnection(s(), "LOCAL", "DEST"), TRANSP_OK);
    ASSERT_TRUE(s().service.ended.wait());
    ASSERT_NE(node(), nullptr);
    EXPECT_FALSE(node()->isValid()) << "shut down: unregistered";
    // The ending loop has unregistered the node by itself, before any close. The node object stays
    // until closeConnection deletes it.
    EXPECT_EQ(countCalls("DeleteSvcNode(LOCAL)"), 1u);
    // A send on it fails at once instead of waiting for a loop that is gone.
    ipc::IpcMessage message(3);
    message.setRemoteName("DEST");
    // The return value is 1 even so; that nothing was sent shows in the status of the message.
    EXPECT_EQ(node()->sendSync(message), 1);
    EXPECT_EQ(message.status, ipc::STATUS_NOT_SENT);

    EXPECT_EQ(closeConnection(s()), TRANSP_OK);
    EXPECT_EQ(node(), nullptr);
    EXPECT_EQ(s().closed.load(), 1);
}

TEST_F(OpenCloseTest, CloseDuringOpeningWaitsForIt) {
    platform::Event greeting;
    platform::Event release;
    // Holds the service thread inside the greeting, and with it openConnection, until the test
    // sets release. This keeps the opening half done while the second thread tries to close.
    whileGreeting_ = [&](const Bytes&) {
        greeting.set();
        release.wait();
    };
    std::atomic<int32_t> opened{1};
    std::thread opener([&] { opened = openConnection(s(), "LOCAL", "DEST"); });
    ASSERT_TRUE(greeting.wait());
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_EQ(closeConnection(s()), TRANSP_OK);
        closed = true;
    });
    EXPECT_FALSE(closed.load()) << "the opening holds it back";
    release.set();
    opener.join();
    closer.join();
    EXPECT_EQ(opened.load(), TRANSP_OK);
    // The close ran after the opening and not in the middle of it: the opening reports success,
    // and yet no node and no thread remain.
    EXPECT_EQ(node(), nullptr);
    EXPECT_EQ(s().closed.load(), 1);
    EXPECT_TRUE(threadEnded());
}

// One of the four closes takes the node down and the others find nothing left to do, but all of
// them return TRANSP_OK. The single DeleteSvcNode call shows that the node was not unregistered
// twice.
TEST_F(OpenCloseTest, ConcurrentClosesAreSafe) {
    ASSERT_EQ(openConnection(s(), "ANSWER", nullptr), TRANSP_OK);
    std::vector<std::thread> closers;
    std::atomic<int> zeros{0};
    for (int i = 0; i < 4; ++i) {
        closers.emplace_back([&] { zeros += closeConnection(s()) == TRANSP_OK ? 1 : 0; });
    }
    for (std::thread& closer : closers) {
        closer.join();
    }
    EXPECT_EQ(zeros.load(), 4);
    EXPECT_EQ(node(), nullptr);
    EXPECT_EQ(countCalls("DeleteSvcNode(ANSWER)"), 1u);
}

}  // namespace
}  // namespace zv::transport
