// The DataMessage completion without a node: the status mapping, what each
// row stores and wakes, the quit of the calling side, options, the window's
// adaptation to the reply time, and completions while the node is closing.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/data_message.h"
#include "ipc/service_node.h"
#include "platform/message_queue.h"
#include "platform/tick.h"
#include "transport/data_message_completion.h"

namespace zv::transport {
namespace {

using ipc::STATUS_NOT_SENT;
using ipc::STATUS_TIMED_OUT;

// One call of completionActionFor and the action it must give. In a Resend row `stored` is a 0
// that the test does not compare, because a resend stores no status.
struct MappingCase {
    const char* what;
    int32_t messageStatus;
    uint32_t resendCount;
    bool answering;
    CompletionKind kind;
    int32_t stored;
    bool quit;
};

// Listed by its case, not by its bytes.
void PrintTo(const MappingCase& c, std::ostream* out) {
    *out << c.what;
}

class StatusMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(StatusMapping, GivesTheRowsAction) {
    const MappingCase& c = GetParam();
    const CompletionAction action =
        completionActionFor(c.messageStatus, c.resendCount, c.answering);
    EXPECT_EQ(action.kind, c.kind) << c.what;
    if (c.kind != CompletionKind::Resend) {
        EXPECT_EQ(action.status, c.stored) << c.what;
    }
    EXPECT_EQ(action.quit, c.quit) << c.what;
}

constexpr CompletionKind kOk = CompletionKind::Succeeded;
constexpr CompletionKind kFail = CompletionKind::Failed;
constexpr CompletionKind kResend = CompletionKind::Resend;

// REFUSED and NO_RESPONSE keep their own status and ask for a quit on the calling side, but become
// TRANSP_ERROR_DELIVERY without a quit when answering is true; BUSY is the same on both sides. A
// time-out with resendCount 2 still gives Resend, while 3 and 7 both fail, so the limit is "3 or
// more", not "exactly 3". Statuses the mapping does not know, such as 57 or -1, become
// TRANSP_ERROR_DELIVERY.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusMapping,
    ::testing::Values(
        MappingCase{"OK, calling side", REPLY_OK, 0, false, kOk, TRANSP_OK, false},
        MappingCase{"OK, answering side", REPLY_OK, 3, true, kOk, TRANSP_OK, false},
        MappingCase{"BUSY", REPLY_BUSY, 0, false, kFail, TRANSP_ERROR_BUSY, false},
        MappingCase{"BUSY, answering", REPLY_BUSY, 0, true, kFail, TRANSP_ERROR_BUSY, false},
        MappingCase{"CLOSED", REPLY_CLOSED, 0, false, kFail, TRANSP_ERROR_DELIVERY, false},
        MappingCase{"REFUSED, calling", REPLY_REFUSED, 0, false, kFail, TRANSP_ERROR_REFUSED, true},
        MappingCase{"REFUSED, answering", REPLY_REFUSED, 0, true, kFail, TRANSP_ERROR_DELIVERY,
                    false},
        MappingCase{"NO_RESPONSE, calling", REPLY_NO_RESPONSE, 0, false, kFail,
                    TRANSP_ERROR_NO_RESPONSE, true},
        MappingCase{"NO_RESPONSE, answering", REPLY_NO_RESPONSE, 0, true, kFail,
                    TRANSP_ERROR_DELIVERY, false},
        MappingCase{"NOT_SENT", STATUS_NOT_SENT, 0, false, kFail, TRANSP_ERROR_DELIVERY, false},
        MappingCase{"TIMED_OUT, first copy", STATUS_TIMED_OUT, 0, false, kResend, 0, false},
        MappingCase{"TIMED_OUT, resendCount 2", STATUS_TIMED_OUT, 2, true, kResend, 0, false},
        MappingCase{"TIMED_OUT, resendCount 3", STATUS_TIMED_OUT, 3, false, kFail,
                    TRANSP_ERROR_DELIVERY, false},
        MappingCase{"TIMED_OUT, resendCount 7", STATUS_TIMED_OUT, 7, false, kFail,
                    TRANSP_ERROR_DELIVERY, false},
        MappingCase{"unknown 1", 1, 0, false, kFail, TRANSP_ERROR_DELIVERY, false},
        MappingCase{"unknown 57", 57, 0, false, kFail, TRANSP_ERROR_DELIVERY, false},
        MappingCase{"unknown -1", -1, 0, false, kFail, TRANSP_ERROR_DELIVERY, false},
        MappingCase{"0xFFFF0001", static_cast<int32_t>(0xFFFF0001u), 0, false, kFail,
                    TRANSP_ERROR_DELIVERY, false}));

// Controls the tick count that the completion measures against.
uint32_t g_now = 0;
// Handed to setTickSourceForTesting as a plain function, so it reads the time from a global; time
// stands still until a test changes g_now.
uint32_t testTick() {
    return g_now;
}

class CompletionTest : public ::testing::Test {
  protected:
    // Starts at 100000 so that an age of 45000 ms gives a send tick of 55000 with no wrap. A quit
    // left on this thread's queue by an earlier test would be taken for this test's own, hence the
    // drain.
    void SetUp() override {
        g_now = 100000;
        platform::setTickSourceForTesting(testTick);
        drainQueue();
    }
    void TearDown() override {
        platform::setTickSourceForTesting(nullptr);
        drainQueue();
    }

    // A completed message of `items` bytes, sent `elapsedMs` before now.
    std::unique_ptr<ipc::DataMessage> completed(int32_t status, uint32_t elapsedMs = 10,
                                                uint32_t items = 1, uint32_t resendCount = 0) {
        auto message = std::make_unique<ipc::DataMessage>(7, resendCount);
        message->sendTick = g_now - elapsedMs;
        const uint8_t byte = 0x41;
        // Each item is one byte, so `items` is both the number of request items and the total of
        // their bytes.
        for (uint32_t i = 0; i < items; ++i) {
            message->addRequestItem(&byte, 1);
        }
        message->status = status;
        return message;
    }

    // True when a quit request is queued on this thread (and takes it).
    static bool quitPosted() {
        platform::Message message;
        return platform::getMessageFor(&message, 0) == 0;
    }
    static void drainQueue() {
        platform::Message message;
        int result = 0;
        // Goes on after a quit (0) as well as after a 1, so a quit in the middle of the queue does
        // not leave behind what follows it; any other result ends the loop.
        do {
            result = platform::getMessageFor(&message, 0);
        } while (result == 0 || result == 1);
    }

    std::unique_ptr<TransportState> state_ = std::make_unique<TransportState>();
};

struct StoreCase {
    const char* what;
    int32_t messageStatus;
    bool answering;
    int32_t stored;
    bool quit;
};

// Listed by its case, not by its bytes.
void PrintTo(const StoreCase& c, std::ostream* out) {
    *out << c.what;
}

class FailureRows : public CompletionTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(FailureRows, StoreTheStatusWakeBothWaitersAndQuitOnTheCallingSideOnly) {
    const StoreCase& c = GetParam();
    state_->answering.store(c.answering ? 1 : 0);
    auto message = completed(c.messageStatus);
    completeDataMessage(*state_, *message);
    EXPECT_EQ(state_->status.load(), c.stored) << c.what;
    // The completion has run on this thread and returned, so polling with 0 is enough: an event
    // that is not set by now was not set by it.
    EXPECT_TRUE(state_->dataEvent.waitFor(0)) << c.what;
    EXPECT_TRUE(state_->windowEvent.waitFor(0)) << c.what;
    EXPECT_EQ(quitPosted(), c.quit) << c.what;
}

// There is no time-out row, since these messages have resendCount 0 and a time-out would map to
// Resend; TheLastResendsTimeOutIsADeliveryFailure covers the failing one.
INSTANTIATE_TEST_SUITE_P(
    Rows, FailureRows,
    ::testing::Values(
        StoreCase{"BUSY", REPLY_BUSY, false, TRANSP_ERROR_BUSY, false},
        StoreCase{"CLOSED", REPLY_CLOSED, false, TRANSP_ERROR_DELIVERY, false},
        StoreCase{"REFUSED, calling side", REPLY_REFUSED, false, TRANSP_ERROR_REFUSED, true},
        StoreCase{"NO_RESPONSE, calling side", REPLY_NO_RESPONSE, false, TRANSP_ERROR_NO_RESPONSE,
                  true},
        StoreCase{"REFUSED, answering side", REPLY_REFUSED, true, TRANSP_ERROR_DELIVERY, false},
        StoreCase{"NO_RESPONSE, answering side", REPLY_NO_RESPONSE, true, TRANSP_ERROR_DELIVERY,
                  false},
        StoreCase{"NOT_SENT", STATUS_NOT_SENT, false, TRANSP_ERROR_DELIVERY, false}));

TEST_F(CompletionTest, TheLastResendsTimeOutIsADeliveryFailure) {
    // The last argument is resendCount: at 3 no resend is left, so the time-out is stored as a
    // failure. With the default 0 the status would stay as it was.
    auto message = completed(STATUS_TIMED_OUT, 45000, 1, 3);
    completeDataMessage(*state_, *message);
    EXPECT_EQ(state_->status.load(), TRANSP_ERROR_DELIVERY);
    EXPECT_TRUE(state_->windowEvent.waitFor(0));
}

TEST_F(CompletionTest, TheStatusStaysUntilALaterSuccessResetsIt) {
    auto refused = completed(REPLY_BUSY);
    completeDataMessage(*state_, *refused);
    ASSERT_EQ(state_->status.load(), TRANSP_ERROR_BUSY);
    // A time-out with resends left changes nothing.
    auto timedOut = completed(STATUS_TIMED_OUT, 45000, 1, 0);
    completeDataMessage(*state_, *timedOut);
    EXPECT_EQ(state_->status.load(), TRANSP_ERROR_BUSY);

    {
        // No send has run, so the in-flight mark is set by hand. The inner block gives sendLock
        // back before completeDataMessage, which clears the same field itself.
        platform::MutexLock hold(state_->sendLock);
        state_->messageInFlight = 1;
    }
    auto ok = completed(REPLY_OK);
    completeDataMessage(*state_, *ok);
    EXPECT_EQ(state_->status.load(), TRANSP_OK);
    platform::MutexLock hold(state_->sendLock);
    EXPECT_EQ(state_->messageInFlight, 0);  // nothing pending: nothing in flight any more
}

// The first failure stands: once a refusal or a missing answer is stored,
// the requests that wind down after it (failed by the loop's end with
// STATUS_NOT_SENT, or timed out for good) store nothing over it, and still
// wake the waiters and a lingering ZVClose.
TEST_F(CompletionTest, TheFirstFailureStands) {
    for (const int32_t first : {REPLY_REFUSED, REPLY_NO_RESPONSE}) {
        // A stored failure is not replaced by a later one, so the second round needs a new state
        // for its own answer to be stored.
        state_ = std::make_unique<TransportState>();
        auto answer = completed(first);
        completeDataMessage(*state_, *answer);
        const int32_t stored = state_->status.load();
        ASSERT_NE(stored, TRANSP_OK);
        // Also takes this round's quit off the queue, so the second round's check cannot be met by
        // the first one's.
        EXPECT_TRUE(quitPosted());
        const std::vector<int32_t> laterStatuses = {STATUS_NOT_SENT, STATUS_TIMED_OUT, REPLY_BUSY};
        for (const int32_t laterStatus : laterStatuses) {
            // With resendCount 3 the time-out counts as failed; at 0 it would map to Resend, and
            // the wake-ups checked below belong to failures.
            auto later = completed(laterStatus, 45000, 1, 3);  // the last resend's copy
            // The first answer, or the previous pass of this loop, may have left the events set,
            // so they are cleared to show that this completion sets them.
            state_->dataEvent.reset();
            state_->windowEvent.reset();
            state_->service.drainEvent.reset();
            completeDataMessage(*state_, *later);
            EXPECT_EQ(state_->status.load(), stored) << later->status;
            EXPECT_TRUE(state_->dataEvent.waitFor(0));
            EXPECT_TRUE(state_->windowEvent.waitFor(0));
            EXPECT_TRUE(state_->service.drainEvent.waitFor(0));
        }
    }
}

TEST_F(CompletionTest, ASuccessStoresNoFailureAndWakesNobody) {
    auto ok = completed(REPLY_OK);
    completeDataMessage(*state_, *ok);
    EXPECT_EQ(state_->status.load(), TRANSP_OK);
    EXPECT_FALSE(state_->dataEvent.waitFor(0));
    EXPECT_FALSE(quitPosted());
}

// The bytes of one reply item and the two flags expected from it: bit 0 turns batching on, bit 1
// compression.
struct OptionCase {
    const char* what;
    std::vector<uint8_t> item;
    int32_t batching;
    int32_t compression;
};

// Listed by its case, not by its bytes.
void PrintTo(const OptionCase& c, std::ostream* out) {
    *out << c.what;
}

class Options : public CompletionTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(Options, ComeFromAFourByteReplyItem) {
    const OptionCase& c = GetParam();
    auto ok = completed(REPLY_OK);
    ok->addReplyItem(c.item.data(), static_cast<uint32_t>(c.item.size()));
    completeDataMessage(*state_, *ok);
    EXPECT_EQ(state_->batching.load(), c.batching) << c.what;
    EXPECT_EQ(state_->compression.load(), c.compression) << c.what;
}

// {3, 0, 0, 0} reads as 3 and has both bits. {0, 0, 0, 3} reads as 0x03000000 and {0xFC, 0xFF,
// 0xFF, 0xFF} as 0xFFFFFFFC, and in both the two low bits are clear. The rows of three and five
// bytes carry the same leading 3 but are not four bytes long, so they turn nothing on.
INSTANTIATE_TEST_SUITE_P(
    Items, Options,
    ::testing::Values(OptionCase{"both", {3, 0, 0, 0}, 1, 1},
                      OptionCase{"batching only", {1, 0, 0, 0}, 1, 0},
                      OptionCase{"compression only", {2, 0, 0, 0}, 0, 1},
                      OptionCase{"other bits are ignored", {0xFC, 0xFF, 0xFF, 0xFF}, 0, 0},
                      OptionCase{"bits read little-endian", {0, 0, 0, 3}, 0, 0},
                      OptionCase{"three bytes", {3, 0, 0}, 0, 0},
                      OptionCase{"five bytes", {3, 0, 0, 0, 0}, 0, 0},
                      OptionCase{"empty", {}, 0, 0}));

// A completion that fails with BUSY still turns both options on, and a later OK whose item is four
// zero bytes does not turn them off.
TEST_F(CompletionTest, OptionsAreTakenWhateverTheStatusAndNeverCleared) {
    auto busy = completed(REPLY_BUSY);
    const uint8_t both[4] = {3, 0, 0, 0};
    busy->addReplyItem(both, 4);
    completeDataMessage(*state_, *busy);
    EXPECT_EQ(state_->batching.load(), 1);
    EXPECT_EQ(state_->compression.load(), 1);

    auto none = completed(REPLY_OK);
    const uint8_t zero[4] = {0, 0, 0, 0};
    none->addReplyItem(zero, 4);
    completeDataMessage(*state_, *none);
    EXPECT_EQ(state_->batching.load(), 1);
    EXPECT_EQ(state_->compression.load(), 1);
}

// Here `items` is the length in bytes of a single request item, not a count of items. `sendTick`
// and `now` are raw tick values so that rows can cross the counter's wrap.
struct TimingCase {
    const char* what;
    int32_t messageStatus;
    uint32_t startIndex;
    uint32_t sendTick;
    uint32_t now;
    uint32_t items;
    uint32_t expected;
};

// Listed by its case, not by its bytes.
void PrintTo(const TimingCase& c, std::ostream* out) {
    *out << c.what;
}

class ReplyTime : public CompletionTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(ReplyTime, AdaptsTheWindowForEveryCompletion) {
    const TimingCase& c = GetParam();
    state_->windowIndex.store(c.startIndex);
    g_now = c.now;
    auto message = completed(c.messageStatus, 0, 0);
    message->sendTick = c.sendTick;
    std::vector<uint8_t> item(c.items, 0x5A);
    message->addRequestItem(item.data(), c.items);
    completeDataMessage(*state_, *message);
    EXPECT_EQ(state_->windowIndex.load(), c.expected) << c.what;
}

// More than 2000 ms moves the index down one, but not below 0; exactly 2000 does not. Less than
// 1000 ms moves it up one if the request is over half the window: at index 2, 8192 bytes stay at 2
// and 8193 give 3, while index 6 does not grow. Elapsed time is an unsigned difference, so 0x100 -
// 0xFFFFFF00 is 512 ms and 0x1000 - 0xFFFFF000 is 8192 ms. A failure moves the index too: BUSY
// after 3000 ms goes from 4 to 3.
INSTANTIATE_TEST_SUITE_P(
    Times, ReplyTime,
    ::testing::Values(TimingCase{"2500 ms at index 0", REPLY_OK, 0, 10000, 12500, 100, 0},
                      TimingCase{"2500 ms at index 2", REPLY_OK, 2, 10000, 12500, 100, 1},
                      TimingCase{"exactly 2000 ms", REPLY_OK, 2, 10000, 12000, 100, 2},
                      TimingCase{"exactly 1000 ms, full", REPLY_OK, 2, 10000, 11000, 16384, 2},
                      TimingCase{"999 ms, exactly half", REPLY_OK, 2, 10000, 10999, 8192, 2},
                      TimingCase{"999 ms, over half", REPLY_OK, 2, 10000, 10999, 8193, 3},
                      TimingCase{"fast full batch at index 6", REPLY_OK, 6, 10000, 10001, 65536, 6},
                      TimingCase{"across a wrap of the tick counter", REPLY_OK, 2, 0xFFFFFF00u,
                                 0x100, 9000, 3},
                      TimingCase{"a slow wrap shrinks", REPLY_OK, 2, 0xFFFFF000u, 0x1000, 1, 1},
                      TimingCase{"a failure shrinks too", REPLY_BUSY, 4, 0, 3000, 1, 3},
                      TimingCase{"a time-out shrinks too", STATUS_TIMED_OUT, 4, 0, 45000, 1, 3},
                      TimingCase{"a failed send can grow", STATUS_NOT_SENT, 0, 5, 5, 5000, 1}));

// Each part of this message would have an effect without the flag: 5000 ms would take the index
// from 3 to 2, the reply item would turn batching on, and STATUS_NOT_SENT would store a delivery
// failure.
TEST_F(CompletionTest, ClosingNodesFailedRequestsChangeNothing) {
    state_->nodeClosing.store(1);
    state_->windowIndex.store(3);
    auto message = completed(STATUS_NOT_SENT, 5000, 1);
    const uint8_t both[4] = {3, 0, 0, 0};
    message->addReplyItem(both, 4);
    completeDataMessage(*state_, *message);
    EXPECT_EQ(state_->status.load(), TRANSP_OK);
    EXPECT_EQ(state_->windowIndex.load(), 3u);
    EXPECT_EQ(state_->batching.load(), 0);
    EXPECT_FALSE(state_->dataEvent.waitFor(0));
    EXPECT_FALSE(state_->windowEvent.waitFor(0));

    // Without the flag the same completion is a delivery failure.
    state_->nodeClosing.store(0);
    // The same message can be completed again because completeDataMessage takes a reference and
    // the unique_ptr still owns it.
    completeDataMessage(*state_, *message);
    EXPECT_EQ(state_->status.load(), TRANSP_ERROR_DELIVERY);
}

TEST_F(CompletionTest, TheRegisteredHandlerIsTheCompletion) {
    setCompletionStateForTesting(state_.get());
    auto message = completed(REPLY_BUSY);
    message->onComplete();
    // onComplete takes no argument and reaches the state through this pointer, so it is taken back
    // before the fixture frees state_.
    setCompletionStateForTesting(nullptr);
    EXPECT_EQ(state_->status.load(), TRANSP_ERROR_BUSY);
}

}  // namespace
}  // namespace zv::transport
