// The receive ring's limits: sequence numbers compared across the wrap at
// 2^32, the first request as a state of the receive counter, the reach of
// the ring and its byte budget, the buffers it keeps, and a compressed packet
// that expands to another length than it states.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "compression/compressed_packet.h"
#include "compression/lzw_codec.h"
#include "tests/transport_core/core_test_support.h"
#include "transport/receive_ring.h"
#include "transport/zv_receive.h"

namespace zv::transport {
namespace {

using testing::Bytes;
using testing::pattern;

// Three numbers short of the wrap: 0xFFFFFFFD, 0xFFFFFFFE and 0xFFFFFFFF come before 0.
constexpr uint32_t kNearWrap = 0xFFFFFFFDu;

class RingLimits : public ::testing::Test {
  protected:
    // Builds a whole new state, dropping the one SetUp() made, so a test can call it again, even
    // once per case in a loop, and carry nothing over.
    void start(uint32_t first, uint32_t budget = DEFAULT_RING_BYTE_BUDGET) {
        state_ = testing::stateStartingAt(first, budget);
        s().closed.store(0);  // an open connection
    }
    void SetUp() override { start(1); }

    TransportState& s() { return *state_; }

    // Goes in without a lent buffer, so the ring keeps its own copy and the caller's item may be a
    // temporary.
    StoreResult store(uint32_t number, const Bytes& item) {
        return storeRingItem(s(), number, item.data(), static_cast<uint32_t>(item.size()));
    }
    // `out` receives the whole buffer, not just the packet's bytes. A caller that compares it with
    // a packet must pass that packet's exact length as the capacity.
    int32_t receive(uint32_t capacity, Bytes* out = nullptr) {
        Bytes buffer(capacity);
        const int32_t result = receivePacket(s(), buffer.data(), capacity);
        if (out != nullptr) {
            *out = buffer;
        }
        return result;
    }

    // The three accessors here skip the lock that guards these fields, so they suit only a test
    // that drives the state from one thread.
    int32_t ringCount() ZV_NO_THREAD_SAFETY_ANALYSIS { return s().ringCount; }
    uint64_t ringBytes() ZV_NO_THREAD_SAFETY_ANALYSIS { return s().ringBytes; }
    const RingSlot& slot(size_t index) ZV_NO_THREAD_SAFETY_ANALYSIS {
        return s().ring.slots[index];
    }

    std::unique_ptr<TransportState> state_;
};

TEST(SequenceDistance, IsSerialNumberArithmetic) {
    struct Case {
        uint32_t number;
        uint32_t from;
        int32_t distance;
    };
    // The distance is number - from modulo 2^32, read as a signed value: 0xFFFFFFF0 - 3 is
    // 0xFFFFFFED, which is -19. At exactly half the space both directions give INT32_MIN, so two
    // such numbers each count as behind the other.
    const Case cases[] = {
        {0, 0, 0},
        {5, 3, 2},
        {3, 5, -2},
        {0, 0xFFFFFFFFu, 1},
        {2, 0xFFFFFFFEu, 4},
        {0xFFFFFFFFu, 0, -1},
        {0xFFFFFFF0u, 3, -19},
        {0x7FFFFFFFu, 0, 0x7FFFFFFF},
        {0x80000000u, 0, INT32_MIN},  // exactly half the space: behind
        {0x80000001u, 0, -0x7FFFFFFF},
        {1, 0x80000001u, INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " from " + std::to_string(c.from));
        EXPECT_EQ(sequenceDistance(c.number, c.from), c.distance);
    }
}

TEST_F(RingLimits, DeliversInOrderAcrossTheWrap) {
    start(kNearWrap);
    // In steps from the counter these arrive as 3, 1, 4, 0, 2, so two numbers past the wrap are
    // stored before the packet that is due.
    const uint32_t arrival[] = {0, 0xFFFFFFFEu, 1, kNearWrap, 0xFFFFFFFFu};
    for (uint32_t number : arrival) {
        // The low byte of the number seeds the content, and it differs for all five, so a packet
        // delivered in the wrong place shows up in the comparison below.
        ASSERT_EQ(store(number, pattern(8, static_cast<uint8_t>(number))), StoreResult::kStored)
            << number;
    }
    for (uint32_t number : {kNearWrap, 0xFFFFFFFEu, 0xFFFFFFFFu, 0u, 1u}) {
        Bytes got;
        ASSERT_EQ(receive(8, &got), TRANSP_OK);
        EXPECT_EQ(got, pattern(8, static_cast<uint8_t>(number))) << number;
    }
    // Five deliveries from 0xFFFFFFFD bring the counter to 2. From there 0xFFFFFFFF is at distance
    // -3 and 0 at -2, which is why both late copies are skipped.
    EXPECT_EQ(s().receiveSequence.load(), 2u);
    // Late copies from before the wrap are behind, not far ahead.
    EXPECT_EQ(store(0xFFFFFFFFu, pattern(8)), StoreResult::kSkipped);
    EXPECT_EQ(store(0, pattern(8)), StoreResult::kSkipped);
    EXPECT_EQ(ringCount(), 0);
}

TEST_F(RingLimits, FirstRequestIsTheStartNumberUntilTheCounterLaps) {
    struct Case {
        const char* name;
        uint32_t start;
        uint32_t receiveSequence;
        int32_t lapped;
        uint32_t sequence;
        bool first;
    };
    // The start number and the lap flag decide, not how far the counter has come: number 1 is
    // still the first request with the counter at 40, but no longer once the flag is set, even
    // with the counter at only 5.
    const Case cases[] = {
        {"OneAtLoad", 1, 1, 0, 1, true},
        {"ResentOneAfterSomePackets", 1, 40, 0, 1, true},
        {"AnyOtherNumber", 1, 1, 0, 2, false},
        {"OneAfterTheLap", 1, 5, 1, 1, false},
        {"LateStart", kNearWrap, kNearWrap, 0, kNearWrap, true},
        {"OneAfterALateStart", kNearWrap, 0xFFFFFFFFu, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new state; the counter and the flag are then set by hand to reach
        // positions that would otherwise take a great many deliveries.
        start(c.start);
        s().receiveSequence.store(c.receiveSequence);
        s().receiveLapped.store(c.lapped);
        EXPECT_EQ(isFirstRequest(s(), c.sequence), c.first);
    }
}

TEST_F(RingLimits, CounterLapsHalfTheNumberSpaceBeyondItsStart) {
    // Jumps close to the halfway point. Taking packet 0x7FFFFFFF moves the counter to 0x80000000,
    // still 2^31 - 1 past the start at 1. Taking the next one moves it to 0x80000001, exactly 2^31
    // past, where the signed distance turns negative and the flag must take over.
    s().receiveSequence.store(0x7FFFFFFFu);
    ASSERT_EQ(store(0x7FFFFFFFu, pattern(1)), StoreResult::kStored);
    ASSERT_EQ(receive(1), TRANSP_OK);
    EXPECT_EQ(s().receiveLapped.load(), 0) << "2^31 - 2 beyond the start";
    ASSERT_EQ(store(0x80000000u, pattern(1)), StoreResult::kStored);
    ASSERT_EQ(receive(1), TRANSP_OK);
    EXPECT_EQ(s().receiveLapped.load(), 1);
    EXPECT_FALSE(isFirstRequest(s(), 1));
    // Must stay true although the counter's signed distance from its start is now INT32_MIN, which
    // by itself would read as behind.
    EXPECT_TRUE(hostHasTakenPacket(s()));
}

struct AdmissionCase {
    const char* name;
    uint32_t receiveSequence;
    // Stored in this order before the item under test. Each of them must itself be accepted, or
    // the case stops at the ASSERT.
    std::vector<std::pair<uint32_t, uint32_t>> held;  // number, length
    uint32_t budget;
    uint32_t number;
    uint32_t length;
    StoreResult expected;
};

// Tests are named by the case.
void PrintTo(const AdmissionCase& c, std::ostream* out) {
    *out << c.name;
}

class RingAdmission : public RingLimits, public ::testing::WithParamInterface<AdmissionCase> {};

TEST_P(RingAdmission, StoresOnlyWithinReachAndBudget) {
    const AdmissionCase& c = GetParam();
    // Replaces the state from SetUp(), because the counter and the budget differ from case to
    // case.
    start(c.receiveSequence, c.budget);
    for (const auto& [number, length] : c.held) {
        ASSERT_EQ(store(number, pattern(length)), StoreResult::kStored) << number;
    }
    const uint64_t bytesBefore = ringBytes();
    EXPECT_EQ(store(c.number, pattern(c.length)), c.expected);
    // A refused or skipped item must leave both the count and the byte total as they were; a
    // stored one adds one slot and exactly its own length.
    const bool stored = c.expected == StoreResult::kStored;
    EXPECT_EQ(ringCount(), static_cast<int32_t>(c.held.size() + (stored ? 1 : 0)));
    EXPECT_EQ(ringBytes(), bytesBefore + (stored ? c.length : 0));
}

constexpr uint32_t kSmallBudget = MIN_RING_BYTE_BUDGET;

// Reach is measured from the counter: at 10, packet 109 is 99 ahead and fits, while 110 is 100
// ahead and does not. Across the wrap, 20 is 36 ahead of 0xFFFFFFF0. Against the budget of 65536,
// 30000 + 30000 fits and 40000 + 40000 does not. The packet that is due is exempt: at 10, packet
// 10 is stored with 100000 bytes although 40000 are already waiting.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingAdmission,
    ::testing::Values(
        AdmissionCase{"NinetyNineAhead", 10, {}, kSmallBudget, 109, 4, StoreResult::kStored},
        AdmissionCase{"HundredAhead", 10, {}, kSmallBudget, 110, 4, StoreResult::kOutOfReach},
        AdmissionCase{"FarAheadAcrossTheWrap",
                      0xFFFFFFF0u,
                      {},
                      kSmallBudget,
                      0x70000000u,
                      4,
                      StoreResult::kOutOfReach},
        AdmissionCase{
            "AheadAcrossTheWrap", 0xFFFFFFF0u, {}, kSmallBudget, 20, 4, StoreResult::kStored},
        AdmissionCase{
            "JustBehindAcrossTheWrap", 5, {}, kSmallBudget, 0xFFFFFFFFu, 4, StoreResult::kSkipped},
        AdmissionCase{
            "HalfTheNumberSpaceAway", 0, {}, kSmallBudget, 0x80000000u, 4, StoreResult::kSkipped},
        AdmissionCase{"BeyondReachWithoutTheNextPacketEvenNearby",
                      10,
                      {{11, 4}},
                      kSmallBudget,
                      110,
                      4,
                      StoreResult::kOutOfReach},
        AdmissionCase{
            "WithinBudget", 10, {{11, 30000}}, kSmallBudget, 12, 30000, StoreResult::kStored},
        AdmissionCase{"OverBudgetWithoutTheNextPacket",
                      10,
                      {{11, 40000}},
                      kSmallBudget,
                      12,
                      40000,
                      StoreResult::kOverBudget},
        AdmissionCase{"LargerThanTheBudgetAhead",
                      10,
                      {},
                      kSmallBudget,
                      11,
                      kSmallBudget + 1,
                      StoreResult::kOverBudget},
        AdmissionCase{"TheNextPacketPassesTheBudget",
                      10,
                      {{11, 40000}},
                      kSmallBudget,
                      10,
                      100000,
                      StoreResult::kStored}),
    [](const ::testing::TestParamInfo<AdmissionCase>& info) { return info.param.name; });

// What a partner far ahead used to pin: every item ahead of the next packet
// counts against the budget, and nothing beyond the ring's reach is kept.
TEST_F(RingLimits, FarAheadAndHugeItemsStayWithinTheBudget) {
    constexpr uint32_t kBudget = 4u * 1024u * 1024u;
    constexpr uint32_t kItem = 1024u * 1024u;
    start(1, kBudget);
    const Bytes big = pattern(kItem, 7);
    int stored = 0;
    // Packet 1 is held back, so nothing can be delivered and the counter stays at 1 throughout.
    // That puts each multiple of 1000 out of reach, and also the plain numbers from 101 on.
    for (uint32_t number = 2; number < 400; ++number) {
        const StoreResult result = store(number * 1000, big);
        EXPECT_NE(result, StoreResult::kStored) << number * 1000 << " is out of reach";
        // Packets 2 to 5 fill the 4 MiB exactly. Number 6 and those after it are refused, first
        // for the budget and later for the reach as well.
        if (store(number, big) == StoreResult::kStored) {
            ++stored;
        }
    }
    EXPECT_EQ(stored, 4) << "numbers 2 to 5: four items of the budget";
    EXPECT_LE(ringBytes(), kBudget);
    // Takes the ring to 5 MiB, past its budget. Refusing it would block delivery for good, since
    // the packets already waiting cannot go out before it.
    ASSERT_EQ(store(1, big), StoreResult::kStored) << "the next packet is always taken";
    for (uint32_t number = 1; number <= 5; ++number) {
        Bytes got;
        ASSERT_EQ(receive(kItem, &got), TRANSP_OK) << number;
        EXPECT_EQ(got, big);
    }
    EXPECT_EQ(ringBytes(), 0u);
    EXPECT_EQ(ringCount(), 0);
}

TEST_F(RingLimits, LargeBuffersAreReleasedOnDeliverySmallOnesKept) {
    // Exactly the limit, which still counts as small; the next packet is one byte longer and falls
    // on the other side.
    ASSERT_EQ(store(1, pattern(RING_KEPT_BUFFER_BYTES)), StoreResult::kStored);
    ASSERT_EQ(receive(RING_KEPT_BUFFER_BYTES), TRANSP_OK);
    EXPECT_TRUE(slot(0).data) << "a buffer of the kept size stays";
    // The checks on slot 0 below rely on this packet landing in the slot that the first one has
    // just left.
    ASSERT_EQ(store(2, pattern(RING_KEPT_BUFFER_BYTES + 1)), StoreResult::kStored);
    ASSERT_EQ(receive(RING_KEPT_BUFFER_BYTES + 1), TRANSP_OK);
    EXPECT_FALSE(slot(0).data);
    // The capacity has to go to 0 together with the buffer; a value left behind would describe
    // room that no longer exists.
    EXPECT_EQ(slot(0).capacity, 0u);
    EXPECT_EQ(slot(0).length, 0u);
    Bytes got;
    // A slot that has lost its buffer must be able to get a new one and work as before.
    ASSERT_EQ(store(3, pattern(10, 3)), StoreResult::kStored);
    ASSERT_EQ(receive(10, &got), TRANSP_OK);
    EXPECT_EQ(got, pattern(10, 3));
}

// A compressed packet whose header states another length than its code
// stream expands to. The buffer is filled beforehand with a byte the packet
// never holds, standing for the previous packet.
struct StatedLengthCase {
    const char* name;
    int32_t statedDelta;    // stated length minus the real one
    int32_t capacityDelta;  // the buffer's size minus the real length
};

// Tests are named by the case.
void PrintTo(const StatedLengthCase& c, std::ostream* out) {
    *out << c.name;
}

class RingStatedLength : public RingLimits,
                         public ::testing::WithParamInterface<StatedLengthCase> {};

TEST_P(RingStatedLength, MismatchIsAProtocolErrorWithNoStaleBytes) {
    const StatedLengthCase& c = GetParam();
    std::string text;
    // The phrase has 20 characters, so the loop ends at exactly 300 bytes. The cases count on
    // that: a delta of -300 states a length of 0. The text is plain ASCII, so it never contains
    // the filler 0xEE.
    while (text.size() < 300) {
        text += "the quick brown fox ";
    }
    const Bytes packet(text.begin(), text.end());
    const uint32_t real = static_cast<uint32_t>(packet.size());
    compression::LzwCodec encoder;
    // Room for the header and the longest code stream this length can give; it is cut to the real
    // size after encoding.
    Bytes item(compression::COMPRESSED_PACKET_HEADER +
               compression::LzwCodec::maxEncodedLength(real));
    uint32_t codeLength = 0;
    ASSERT_EQ(
        encoder.encode(packet.data(), real, item.data() + compression::COMPRESSED_PACKET_HEADER,
                       static_cast<uint32_t>(item.size() - compression::COMPRESSED_PACKET_HEADER),
                       &codeLength),
        compression::LZW_OK);
    item.resize(compression::COMPRESSED_PACKET_HEADER + codeLength);
    // A negative delta is added in unsigned arithmetic and wraps to the intended value: 300 with
    // -50 gives 250.
    const uint32_t stated = real + c.statedDelta;
    compression::writeCompressedPacketHeader(item.data(), stated);
    // Storing does not notice the wrong length; the packet is accepted as it is, and the mismatch
    // only comes out when it is received and expanded.
    ASSERT_EQ(store(1, item), StoreResult::kStored);

    const uint32_t capacity = real + c.capacityDelta;
    Bytes buffer(capacity, 0xEE);  // the previous packet's bytes
    EXPECT_EQ(receivePacket(s(), buffer.data(), capacity), TRANSP_ERROR_ZORVIK);
    // The error consumes nothing: the counter does not move and the slot stays full.
    EXPECT_EQ(s().receiveSequence.load(), 1u) << "the packet stays where it is";
    EXPECT_EQ(ringCount(), 1);
    // Covers whatever the stated or the real length could make a reader look at, as far as the
    // buffer goes. With 500 stated, 300 real and room for 700, bytes 0 to 499 are checked, so the
    // 200 that the stream never fills must have been overwritten too. With 250 stated and room for
    // 250, the check ends at 250.
    const uint32_t reach = std::min(std::max(stated, real), capacity);
    for (uint32_t i = 0; i < reach; ++i) {
        ASSERT_NE(buffer[i], 0xEE) << "byte " << i << " is left from before";
    }
}

// The stated lengths are 301, 500, 299, 250 and 0 against a real 300. Only the fourth case also
// has a buffer shorter than the real packet, so there the expansion does not fit either.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingStatedLength,
    ::testing::Values(StatedLengthCase{"StatesOneByteMore", 1, 10},
                      StatedLengthCase{"StatesManyBytesMore", 200, 400},
                      StatedLengthCase{"StatesOneByteLess", -1, 10},
                      StatedLengthCase{"StatesLessIntoABufferOfThatSize", -50, -50},
                      StatedLengthCase{"StatesNothing", -300, 10}),
    [](const ::testing::TestParamInfo<StatedLengthCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zv::transport
