// The request handler: reply statuses in the order of the checks (partner
// rule, consent step, option echo, closed), what reaches the ring, and the
// request that cannot be stored for lack of memory, which gets no reply.
#include <gtest/gtest.h>

#include <ostream>

#include <mutex>
#include <string>
#include <vector>

#include "ipc/message_buffer.h"
#include "tests/ipc/test_buffers.h"
#include "tests/transport_core/core_test_support.h"
#include "transport/receive_ring.h"
#include "transport/transport_node.h"

namespace zv::transport {
namespace {

using testing::Bytes;
using testing::fullSlots;
using testing::pattern;
using testing::u32Bytes;
using Stored = std::vector<std::pair<uint32_t, Bytes>>;

// The three payloads differ in length and in content, so a swapped, cut or repeated item shows up
// in a comparison. None has 4 bytes, the size of an option item, so none can be taken for one.
const Bytes kP1 = pattern(6, 0x10);
const Bytes kP2 = pattern(7, 0x20);
const Bytes kP3 = pattern(8, 0x30);

// One request with the state it meets and everything it may change: the reply status, the reply
// items, the ring slots and the partner name. The test compares each of them, so a case also
// states what must stay as it was.
struct RequestCase {
    const char* name;
    std::string partner;  // partnerName before the request
    int32_t closed;
    // The number the receiver expects next. Items numbered below it count as delivered already and
    // are not stored again.
    uint32_t receiveSequence;
    uint32_t sequence;
    std::string sender;
    std::vector<Bytes> items;
    int32_t status;
    std::vector<Bytes> replyItems;
    // Pairs of sequence number and bytes expected in the full slots of the ring. The first item
    // has the number of the request, and each further data item the next one.
    Stored stored;
    std::string partnerAfter;
};

// Tests are named by the case.
void PrintTo(const RequestCase& c, std::ostream* out) {
    *out << c.name;
}

class RequestStatus : public testing::CoreNodeTest,
                      public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestStatus, ChecksInOrder) {
    const RequestCase& c = GetParam();
    ASSERT_TRUE(s().partnerName.assign(c.partner.c_str()));
    // Has to be stored explicitly, since a state that has not been opened counts as closed and
    // would answer otherwise valid requests with REPLY_CLOSED.
    s().closed.store(c.closed);
    s().receiveSequence.store(c.receiveSequence);
    TransportNode node("SELF", s());
    auto message = testing::request(c.sequence, c.sender, c.items);
    // onRequest is called directly, without library or service thread. It returns 1 for rejected
    // requests too; the verdict for the sender is in the message's status.
    EXPECT_EQ(node.onRequest(*message), 1);
    EXPECT_EQ(message->status, c.status);
    std::vector<Bytes> replyItems;
    // Copies the reply items out of the message by pointer and length, so that they can be
    // compared as a whole, including their number.
    for (uint32_t i = 0; i < message->replyCount(); ++i) {
        replyItems.emplace_back(message->replyItemData(i),
                                message->replyItemData(i) + message->replyItemLength(i));
    }
    EXPECT_EQ(replyItems, c.replyItems);
    EXPECT_EQ(fullSlots(s()), c.stored);
    EXPECT_EQ(s().partnerName.value(), c.partnerAfter);
}

// When the host is woken for what a request stored: a request of several
// items is answered first (the node sends the reply, then calls
// onRequestDone), one item wakes the host at once, and a request that stores
// nothing wakes nobody.
struct WakeCase {
    // Both wake flags describe the state of dataEvent: once right after onRequest, when the reply
    // is not out yet, and once after onRequestDone.
    const char* name;
    uint32_t receiveSequence;
    std::vector<Bytes> items;
    bool wokenBeforeReply;
    bool wokenAfterReply;
};

void PrintTo(const WakeCase& c, std::ostream* out) {
    *out << c.name;
}

class HostWake : public testing::CoreNodeTest, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(HostWake, FollowsTheReply) {
    const WakeCase& c = GetParam();
    ASSERT_TRUE(s().partnerName.assign("C"));
    s().closed.store(0);
    s().receiveSequence.store(c.receiveSequence);
    // Clears whatever the event held before, so that a signal seen below can only come from this
    // request.
    s().dataEvent.reset();
    TransportNode node("SELF", s());
    auto message = testing::request(2, "C", c.items);
    EXPECT_EQ(node.onRequest(*message), 1);
    EXPECT_EQ(message->status, REPLY_OK);
    EXPECT_EQ(s().dataEvent.waitFor(0), c.wokenBeforeReply);
    // The test plays the node's part here: the reply would have gone out between onRequest and
    // this call, which releases a wake-up that was held back.
    node.onRequestDone();
    EXPECT_EQ(s().dataEvent.waitFor(0), c.wokenAfterReply);
    // Held back for that one request only: the next store wakes at once.
    s().dataEvent.reset();
    // Number 10 is not below the receive counter in any of the cases, so this item is new, gets
    // stored and has to wake the host without another onRequestDone.
    auto next = testing::request(10, "C", {kP1});
    EXPECT_EQ(node.onRequest(*next), 1);
    EXPECT_TRUE(s().dataEvent.waitFor(0));
}

// Request 2 with three items covers the numbers 2, 3 and 4. With the counter at 2 all are new, and
// the wake-up is held back until the reply is out. With the counter at 9 all three are old,
// nothing is stored, and the event must stay unset even after onRequestDone.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostWake,
    ::testing::Values(WakeCase{"OneItemAtOnce", 2, {kP1}, true, true},
                      WakeCase{"SeveralItemsAfterTheReply", 2, {kP1, kP2, kP3}, false, true},
                      WakeCase{"NothingStoredNobody", 9, {kP1, kP2, kP3}, false, false}),
    [](const ::testing::TestParamInfo<WakeCase>& info) { return info.param.name; });

// The capacity includes the terminator, so this is the longest name that can become the partner;
// kTooLong has one character more and is answered with REPLY_BUSY, leaving the partner empty.
const std::string kLongest(LONG_TEXT_CAPACITY - 1, 'n');
const std::string kTooLong(LONG_TEXT_CAPACITY, 'n');

// In the first request the second item holds options, not data: it is echoed, cut down to the
// known bits (0xFF comes back as 3), and only if it has exactly 4 bytes. A third item there is
// ignored. In later requests all items are data. ResentItemsSkipped: request 2 carries items 2, 3
// and 4, the counter is at 4, so only item 4 is stored. The partner rule comes first, so a foreign
// sender gets REPLY_BUSY without an echo even when closed, whereas ClosedKeepsTheEcho still makes
// "C" the partner.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestStatus,
    ::testing::Values(
        RequestCase{"FirstRequestMakesThePartner",
                    "",
                    0,
                    1,
                    1,
                    "C",
                    {kP1, u32Bytes(3)},
                    REPLY_OK,
                    {u32Bytes(3)},
                    {{1, kP1}},
                    "C"},
        RequestCase{"PartnerGoesOn",
                    "C",
                    0,
                    2,
                    2,
                    "C",
                    {kP2, kP3},
                    REPLY_OK,
                    {},
                    {{2, kP2}, {3, kP3}},
                    "C"},
        RequestCase{"OtherSender", "C", 0, 1, 2, "D", {kP2}, REPLY_BUSY, {}, {}, "C"},
        RequestCase{"SenderDiffersOnlyInCase",
                    "Host::Node",
                    0,
                    1,
                    2,
                    "host::node",
                    {kP2},
                    REPLY_BUSY,
                    {},
                    {},
                    "Host::Node"},
        RequestCase{"PartnerRuleBeforeEchoAndClosed",
                    "C",
                    1,
                    1,
                    1,
                    "D",
                    {kP1, u32Bytes(3)},
                    REPLY_BUSY,
                    {},
                    {},
                    "C"},
        RequestCase{"EchoKeepsKnownBitsOnly",
                    "",
                    0,
                    1,
                    1,
                    "C",
                    {kP1, u32Bytes(0xFF)},
                    REPLY_OK,
                    {u32Bytes(3)},
                    {{1, kP1}},
                    "C"},
        RequestCase{"EchoOfNothing",
                    "",
                    0,
                    1,
                    1,
                    "C",
                    {kP1, u32Bytes(0)},
                    REPLY_OK,
                    {u32Bytes(0)},
                    {{1, kP1}},
                    "C"},
        RequestCase{"OptionItemOfThreeBytes",
                    "",
                    0,
                    1,
                    1,
                    "C",
                    {kP1, {3, 0, 0}},
                    REPLY_OK,
                    {},
                    {{1, kP1}},
                    "C"},
        RequestCase{"OptionItemOfFiveBytes",
                    "",
                    0,
                    1,
                    1,
                    "C",
                    {kP1, {3, 0, 0, 0, 0}},
                    REPLY_OK,
                    {},
                    {{1, kP1}},
                    "C"},
        RequestCase{"ThreeItemsInRequestOne",
                    "",
                    0,
                    1,
                    1,
                    "C",
                    {kP1, u32Bytes(3), kP2},
                    REPLY_OK,
                    {u32Bytes(3)},
                    {{1, kP1}},
                    "C"},
        RequestCase{"RequestOneDeliveredAlready",
                    "C",
                    0,
                    2,
                    1,
                    "C",
                    {kP1, u32Bytes(3)},
                    REPLY_OK,
                    {u32Bytes(3)},
                    {},
                    "C"},
        RequestCase{"ClosedKeepsTheEcho",
                    "",
                    1,
                    1,
                    1,
                    "C",
                    {kP1, u32Bytes(3)},
                    REPLY_CLOSED,
                    {u32Bytes(3)},
                    {},
                    "C"},
        RequestCase{"ClosedLaterRequest", "C", 1, 1, 4, "C", {kP1}, REPLY_CLOSED, {}, {}, "C"},
        RequestCase{"ResentItemsSkipped",
                    "C",
                    0,
                    4,
                    2,
                    "C",
                    {kP1, kP2, kP3},
                    REPLY_OK,
                    {},
                    {{4, kP3}},
                    "C"},
        RequestCase{"KeepAlive", "C", 0, 5, 5, "C", {{0, 0}}, REPLY_OK, {}, {{5, {0, 0}}}, "C"},
        RequestCase{"NoItems", "", 0, 1, 1, "C", {}, REPLY_OK, {}, {}, "C"},
        RequestCase{
            "LongestSenderName", "", 0, 1, 3, kLongest, {kP1}, REPLY_OK, {}, {{3, kP1}}, kLongest},
        RequestCase{"SenderNameTooLong", "", 0, 1, 3, kTooLong, {kP1}, REPLY_BUSY, {}, {}, ""}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

// The consent step -----------------------------------------------------------------

std::vector<std::string> g_prompted;
// What the replaced consent step returns next. It is a global, like the list of names, because the
// step is a free function with no fixture to refer to.
ConsentOutcome g_outcome = ConsentOutcome::Accepted;

// Stands in for the real prompt: it notes whom it was asked about and returns at once with the
// chosen outcome, so no test waits for a person.
ConsentOutcome recordingPrompt(TransportState&, const char* senderName) {
    g_prompted.emplace_back(senderName);
    return g_outcome;
}

struct ConsentCase {
    const char* name;
    int32_t answering;
    uint32_t flags;
    std::string partner;
    // Not 0 while a prompt is up, which means that an earlier request is still waiting for its
    // decision.
    int32_t promptShowing;
    uint32_t sequence;
    std::string sender;
    ConsentOutcome outcome;
    bool prompted;
    // The expected return value of onRequest. It is 0 only where the prompt itself ended in a
    // refusal or without a response; rejections decided without a prompt return 1.
    int handled;
    int32_t status;
    bool stored;
};

// Tests are named by the case.
void PrintTo(const ConsentCase& c, std::ostream* out) {
    *out << c.name;
}

class ConsentStepTest : public testing::CoreNodeTest,
                        public ::testing::WithParamInterface<ConsentCase> {
  protected:
    void SetUp() override {
        CoreNodeTest::SetUp();
        // The list outlives the single test, so names from an earlier case would otherwise count
        // as prompts of this one.
        g_prompted.clear();
        setConsentStepForTesting(recordingPrompt);
    }
    void TearDown() override {
        setConsentStepForTesting(nullptr);
        CoreNodeTest::TearDown();
    }
};

TEST_P(ConsentStepTest, PromptsWhereConsentIsRequired) {
    const ConsentCase& c = GetParam();
    {
        std::lock_guard<std::mutex> hold(fake_->mutex);
        fake_->featureFlags = c.flags;
    }
    s().closed.store(0);
    s().answering.store(c.answering);
    s().promptShowing.store(c.promptShowing);
    ASSERT_TRUE(s().partnerName.assign(c.partner.c_str()));
    // The request has exactly the number expected next, so its item would be stored if nothing
    // stopped it. An empty ring is then due to the consent step or the partner rule, not to an old
    // number.
    s().receiveSequence.store(c.sequence);
    g_outcome = c.outcome;
    TransportNode node("SELF", s());
    std::vector<Bytes> items = {kP1};
    // Only the first request carries an option item. In a request with another number the same
    // item would be stored as data, and the check for one full slot would fail.
    if (c.sequence == 1) {
        items.push_back(u32Bytes(3));
    }
    auto message = testing::request(c.sequence, c.sender, items);
    EXPECT_EQ(node.onRequest(*message), c.handled);
    EXPECT_EQ(message->status, c.status);
    // Comparing the whole list covers three things together: whether the prompt was called, that
    // it was called just once, and that it got the name of the sender.
    EXPECT_EQ(g_prompted,
              c.prompted ? std::vector<std::string>{c.sender} : std::vector<std::string>{});
    EXPECT_EQ(fullSlots(s()).size(), c.stored ? 1u : 0u);
    if (c.status == REPLY_REFUSED || c.status == REPLY_NO_RESPONSE) {
        EXPECT_EQ(message->replyCount(), 0u) << "no option echo after a refusal";
    }
}

// The bit in the feature flags that demands consent. The case FlagClear sets 0x0F, the four bits
// below it, and must not prompt.
constexpr uint32_t kConsent = 0x10;
constexpr ConsentOutcome kYes = ConsentOutcome::Accepted;
constexpr ConsentOutcome kNo = ConsentOutcome::Refused;
constexpr ConsentOutcome kNone = ConsentOutcome::NoResponse;

// A prompt comes for the first request and for one that makes the sender the partner, even with
// number 7. The same number 7 from a known partner passes without a prompt, though the outcome is
// set to a refusal. While a prompt is up, the partner's repeated request gets REPLY_NO_RESPONSE
// with no second prompt, and another sender gets REPLY_BUSY because the partner rule comes before
// consent. The calling side does not prompt at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsentStepTest,
    ::testing::Values(
        ConsentCase{"AcceptedFirstRequest", 1, kConsent, "", 0, 1, "M::C", kYes, true, 1, REPLY_OK,
                    true},
        ConsentCase{"RefusedFirstRequest", 1, kConsent, "", 0, 1, "M::C", kNo, true, 0,
                    REPLY_REFUSED, false},
        ConsentCase{"UnansweredFirstRequest", 1, kConsent, "", 0, 1, "M::C", kNone, true, 0,
                    REPLY_NO_RESPONSE, false},
        ConsentCase{"RequestThatMadeThePartner", 1, kConsent, "", 0, 7, "M::C", kNo, true, 0,
                    REPLY_REFUSED, false},
        ConsentCase{"ResentRequestOne", 1, kConsent, "M::C", 0, 1, "M::C", kYes, true, 1, REPLY_OK,
                    true},
        ConsentCase{"LaterRequestOfThePartner", 1, kConsent, "M::C", 0, 7, "M::C", kNo, false, 1,
                    REPLY_OK, true},
        ConsentCase{"WhileThePromptIsUp", 1, kConsent, "M::C", 1, 1, "M::C", kYes, false, 1,
                    REPLY_NO_RESPONSE, false},
        ConsentCase{"OtherSenderWhileThePromptIsUp", 1, kConsent, "M::C", 1, 1, "X::D", kYes, false,
                    1, REPLY_BUSY, false},
        ConsentCase{"FlagClear", 1, 0x0F, "", 0, 1, "M::C", kNo, false, 1, REPLY_OK, true},
        ConsentCase{"CallingSide", 0, kConsent, "", 0, 1, "M::C", kNo, false, 1, REPLY_OK, true}),
    [](const ::testing::TestParamInfo<ConsentCase>& info) { return info.param.name; });

// Through the node: replies, and no reply for lack of memory ----------------------------

int g_allocationsLeft = 0;
// Grants as many buffers as g_allocationsLeft says and then returns null, which lets a test run
// out of memory at a chosen item of a request.
uint8_t* limitedAllocator(size_t size) {
    if (g_allocationsLeft == 0) {
        return nullptr;
    }
    --g_allocationsLeft;
    return new uint8_t[size];
}

// Sends requests through the fake library into a registered node, so that the reply itself can be
// observed, or its absence, and not only the status left in the message.
class RequestThroughNode : public testing::CoreNodeTest {
  protected:
    void SetUp() override {
        CoreNodeTest::SetUp();
        s().closed.store(0);
        ASSERT_TRUE(s().partnerName.assign("C"));
        node_ = std::make_unique<TransportNode>("SELF", s());
    }
    void TearDown() override {
        // The node was built on the state, so it goes before the base fixture takes that down. The
        // two ring settings are put back because they are not part of the fixture and would carry
        // over into later tests.
        node_.reset();
        setRingBufferAllocatorForTesting(nullptr);
        setRingHoldsBuffersForTesting(true);
        CoreNodeTest::TearDown();
    }

    void deliverRequest(uint32_t sequence, const std::vector<Bytes>& items) {
        // Each delivery gets a new correlation number, even for a repeated sequence number. A
        // resent request is therefore recognised as a repetition by its sequence alone.
        deliver(ipc::testing::makeBuffer(ipc::MSG_REQUEST, "C", "SELF", sequence, ++correlation_,
                                         items));
    }

    std::unique_ptr<TransportNode> node_;
    uint32_t correlation_ = 100;
};

TEST_F(RequestThroughNode, ReplyCarriesStatusAndEcho) {
    // Removes the partner that SetUp entered, so that the first request makes "C" the partner and
    // the one from "D" then breaks the partner rule.
    ASSERT_TRUE(s().partnerName.assign(""));
    deliverRequest(1, {kP1, u32Bytes(3)});
    deliver(ipc::testing::makeBuffer(ipc::MSG_REQUEST, "D", "SELF", 2, ++correlation_, {kP2}));
    const auto sent = sentMessages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].kind, ipc::MSG_REPLY);
    EXPECT_EQ(sent[0].sequenceOrStatus, static_cast<uint32_t>(REPLY_OK));
    EXPECT_EQ(sent[0].sender, "SELF");
    EXPECT_EQ(sent[0].addressee, "C");
    EXPECT_EQ(sent[0].items, std::vector<Bytes>{u32Bytes(3)});
    EXPECT_EQ(sent[1].sequenceOrStatus, static_cast<uint32_t>(REPLY_BUSY));
    // The rejection goes back to the sender that was turned away, not to the partner.
    EXPECT_EQ(sent[1].addressee, "D");
}

TEST_F(RequestThroughNode, ItemWithoutMemoryGetsNoReplyAndTheResendCompletesIt) {
    setRingHoldsBuffersForTesting(false);  // only a copied item needs memory
    g_allocationsLeft = 1;                 // the first item gets a buffer, the second none
    setRingBufferAllocatorForTesting(limitedAllocator);
    // The first item uses up the one buffer, so item 2 is stored, and item 3 gets null. What was
    // stored stays in the ring although the request as a whole gets no reply.
    deliverRequest(2, {kP2, kP3});
    EXPECT_TRUE(sent().empty()) << "not REPLY_OK: the sender is to time out and resend";
    EXPECT_EQ(fullSlots(s()), (Stored{{2, kP2}}));
    // Null brings the regular allocator back, so the resent request finds memory for item 3.
    setRingBufferAllocatorForTesting(nullptr);
    deliverRequest(2, {kP2, kP3});  // the resent copy
    const auto sent = sentMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].sequenceOrStatus, static_cast<uint32_t>(REPLY_OK));
    EXPECT_EQ(fullSlots(s()), (Stored{{2, kP2}, {3, kP3}})) << "item 2 not stored twice";
}

// A partner far ahead, or with more bytes ahead than the ring's budget, gets no
// reply: the honest sender's resend comes once the host has taken packets.
TEST_F(RequestThroughNode, ItemsBeyondReachOrBudgetGetNoReply) {
    // With 10 as the next number, the ring reaches 100 numbers ahead, from 10 to 109.
    s().receiveSequence.store(10);
    s().ringByteBudget.store(MIN_RING_BYTE_BUDGET);
    // One byte more than half the budget: a single item fits, while two together exceed the
    // budget.
    const Bytes half(MIN_RING_BYTE_BUDGET / 2 + 1, 0x55);
    deliverRequest(12, {half});
    deliverRequest(13, {half});       // over the budget, and 10 is missing
    deliverRequest(500, {kP1});       // beyond the ring's reach
    deliverRequest(109, {kP1, kP2});  // 109 within reach, 110 beyond it
    const auto sent = sentMessages();
    ASSERT_EQ(sent.size(), 1u) << "only the first request was taken";
    EXPECT_EQ(sent[0].sequenceOrStatus, static_cast<uint32_t>(REPLY_OK));
    // Item 109 stays stored although its request got no reply, because its second item, 110, could
    // not be taken. The resend then only has to bring in what is missing.
    EXPECT_EQ(fullSlots(s()), (Stored{{12, half}, {109, kP1}}));
}

// The first request of the connection is a state of the receive counter: the
// number it started from, not 1, which comes round again after the wrap.
struct WrapCase {
    const char* name;
    // Kept apart from receiveSequence, which has moved on in some cases: a request counts as the
    // first only if its number equals this start.
    uint32_t start;  // where the receive counter started
    uint32_t receiveSequence;
    uint32_t sequence;
    std::vector<Bytes> items;
    std::vector<Bytes> replyItems;
    Stored stored;
    bool prompted;  // answering side, consent required, partner known already
};

// Tests are named by the case.
void PrintTo(const WrapCase& c, std::ostream* out) {
    *out << c.name;
}

class FirstRequestAcrossTheWrap : public testing::CoreNodeTest,
                                  public ::testing::WithParamInterface<WrapCase> {
  protected:
    void SetUp() override {
        CoreNodeTest::SetUp();
        g_prompted.clear();
        g_outcome = ConsentOutcome::Accepted;
        setConsentStepForTesting(recordingPrompt);
        std::lock_guard<std::mutex> hold(fake_->mutex);
        // Consent is required in all cases here, so whether a prompt appears depends only on
        // whether the request counts as the first.
        fake_->featureFlags = 0x10;
    }
    void TearDown() override {
        setConsentStepForTesting(nullptr);
        CoreNodeTest::TearDown();
    }
};

TEST_P(FirstRequestAcrossTheWrap, EchoesAndAsksOnlyForTheFirst) {
    const WrapCase& c = GetParam();
    // Replaces the whole state, so it must come before the settings below, which would be lost
    // otherwise, and before the node that is built on the state.
    state_ = testing::stateStartingAt(c.start);
    s().closed.store(0);
    s().answering.store(1);
    // The partner is known in advance. A prompt therefore cannot come from a request that makes a
    // new partner, only from the first number of the connection.
    ASSERT_TRUE(s().partnerName.assign("M::C"));
    s().receiveSequence.store(c.receiveSequence);
    TransportNode node("SELF", s());
    auto message = testing::request(c.sequence, "M::C", c.items);
    EXPECT_EQ(node.onRequest(*message), 1);
    EXPECT_EQ(message->status, REPLY_OK);
    std::vector<Bytes> replyItems;
    for (uint32_t i = 0; i < message->replyCount(); ++i) {
        replyItems.emplace_back(message->replyItemData(i),
                                message->replyItemData(i) + message->replyItemLength(i));
    }
    EXPECT_EQ(replyItems, c.replyItems);
    EXPECT_EQ(fullSlots(s()), c.stored);
    EXPECT_EQ(g_prompted.size(), c.prompted ? 1u : 0u);
}

// 16 numbers before the 32-bit counter wraps to 0.
constexpr uint32_t kLate = 0xFFFFFFF0u;

// OneAfterTheWrapIsAnOrdinaryBatch: the counter stands at 0xFFFFFFFE, and number 1 is three steps
// ahead of it across the wrap, not far behind. As the connection started at kLate, number 1 has no
// special meaning: its 4-byte second item is stored as item 2 and not echoed, and nobody is
// prompted. ZeroAfterTheWrap: 0 follows 0xFFFFFFFF directly and is a valid number. With a start of
// 1, request 1 is again the first and gets echo and prompt.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstRequestAcrossTheWrap,
    ::testing::Values(
        WrapCase{"FirstOfALateStart",
                 kLate,
                 kLate,
                 kLate,
                 {kP1, u32Bytes(3)},
                 {u32Bytes(3)},
                 {{kLate, kP1}},
                 true},
        WrapCase{"OneAfterTheWrapIsAnOrdinaryBatch",
                 kLate,
                 0xFFFFFFFEu,
                 1,
                 {kP1, u32Bytes(3), kP3},
                 {},
                 {{1, kP1}, {2, u32Bytes(3)}, {3, kP3}},
                 false},
        WrapCase{"ZeroAfterTheWrap", kLate, 0xFFFFFFFFu, 0, {{0, 0}}, {}, {{0, {0, 0}}}, false},
        WrapCase{
            "OneFromLoadStillFirst", 1, 1, 1, {kP1, u32Bytes(3)}, {u32Bytes(3)}, {{1, kP1}}, true}),
    [](const ::testing::TestParamInfo<WrapCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zv::transport
