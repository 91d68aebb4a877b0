// The receive ring and ZVReceive on one thread: storing under numbers,
// duplicates, lack of memory, slot buffers, delivery in number order, the
// caller's capacity, compressed packets and the trace records.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>

#include "compression/lzw_codec.h"
#include "platform/thread.h"
#include "tests/trace/scratch_directory.h"
#include "tests/transport_core/core_test_support.h"
#include "trace/trace_writer.h"
#include "transport/receive_ring.h"
#include "transport/zv_receive.h"

namespace zv::transport {
namespace {

using testing::Bytes;
using testing::compressedForm;
using testing::fullSlots;
using testing::pattern;

// Fixture that plays both ends of the receive path on one thread: store() puts an item in as the
// request handler would, and receive() takes the next one out as a host would. Both calls can
// block, receive() on a packet that has not arrived and store() on a full ring, and no second
// thread is there to release them. A test must therefore store what it receives, or set closed or
// a failure status first.
class RingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        state_ = testing::freshState();
        s().closed.store(0);  // an open connection
    }
    // The allocator hook is not tied to a state, so it would outlive this test. Resetting it here
    // also covers a test that an ASSERT ended early.
    void TearDown() override { setRingBufferAllocatorForTesting(nullptr); }

    TransportState& s() { return *state_; }

    StoreResult store(uint32_t number, const Bytes& item) {
        return storeRingItem(s(), number, item.data(), static_cast<uint32_t>(item.size()));
    }

    // receivePacket into a buffer of exactly capacity bytes (ASan sees any
    // write beyond it); the bytes received are left in *out.
    int32_t receive(uint32_t capacity, Bytes* out = nullptr) {
        // The result code does not tell the packet's length, and *out gets the whole buffer, not
        // just the packet. Tests that compare *out directly pass a capacity equal to the packet's
        // length.
        Bytes buffer(capacity);
        const int32_t result = receivePacket(s(), buffer.data(), capacity);
        if (out != nullptr) {
            *out = buffer;
        }
        return result;
    }

    // Reads the count without taking ringLock, which holds only because these tests run on one
    // thread. The annotation silences the compile-time lock check.
    int32_t ringCount() ZV_NO_THREAD_SAFETY_ANALYSIS { return s().ringCount; }
    const RingSlot& slot(size_t index) ZV_NO_THREAD_SAFETY_ANALYSIS {
        return s().ring.slots[index];
    }
    uint32_t decoderTablesReady() ZV_NO_THREAD_SAFETY_ANALYSIS { return s().decoder.tablesReady; }

    std::unique_ptr<TransportState> state_;
};

TEST_F(RingTest, DeliversInNumberOrderWhateverTheOrderOfArrival) {
    // receiveSequence is the number of the next packet to deliver, so 3 and 4 arrive early here.
    s().receiveSequence.store(2);
    EXPECT_EQ(store(4, pattern(4, 40)), StoreResult::kStored);
    EXPECT_EQ(store(3, pattern(3, 30)), StoreResult::kStored);
    uint8_t buffer[16];
    // Calls takeNextPacket directly because receivePacket would wait here for number 2, which only
    // this thread could store.
    EXPECT_EQ(takeNextPacket(s(), buffer, sizeof buffer).kind, TakeResult::kNotArrived)
        << "3 and 4 wait for 2";
    EXPECT_EQ(store(2, pattern(2, 20)), StoreResult::kStored);
    for (uint32_t number : {2u, 3u, 4u}) {
        Bytes got;
        ASSERT_EQ(receive(number, &got), TRANSP_OK) << number;
        // Length and contents both depend on the number: packet 3 is three bytes starting at 30. A
        // packet delivered out of turn cannot pass for another.
        EXPECT_EQ(got, pattern(number, static_cast<uint8_t>(number * 10))) << number;
    }
    EXPECT_EQ(s().receiveSequence.load(), 5u);
    EXPECT_EQ(ringCount(), 0);
}

TEST_F(RingTest, NotArrivedResetsDataEvent) {
    // Set beforehand, so the poll below finds the event clear only if takeNextPacket itself reset
    // it.
    s().dataEvent.set();
    uint8_t buffer[4];
    EXPECT_EQ(takeNextPacket(s(), buffer, sizeof buffer).kind, TakeResult::kNotArrived);
    EXPECT_FALSE(s().dataEvent.waitFor(0));
    EXPECT_EQ(store(1, pattern(1)), StoreResult::kStored);
    EXPECT_TRUE(s().dataEvent.waitFor(0)) << "a store sets it";
}

TEST_F(RingTest, NewItemGoesToTheFirstFreeSlot) {
    for (uint32_t number = 1; number <= 5; ++number) {
        ASSERT_EQ(store(number, pattern(number)), StoreResult::kStored);
    }
    // The argument is a capacity, not a packet number; the two agree because item n is n bytes
    // long. Items 1 to 5 fill indexes 0 to 4, and these two deliveries free indexes 0 and 1.
    ASSERT_EQ(receive(1), TRANSP_OK);
    ASSERT_EQ(receive(2), TRANSP_OK);
    EXPECT_EQ(store(6, pattern(6)), StoreResult::kStored);
    EXPECT_EQ(slot(0).sequence, 6u);
    EXPECT_EQ(slot(1).state, SLOT_FREE);
    // Five stored, two delivered, one stored again: 5 - 2 + 1 = 4.
    EXPECT_EQ(ringCount(), 4);
}

// One store attempt against a prepared ring. countAfter includes the item stored beforehand when
// heldNumber is not 0.
struct SkipCase {
    const char* name;
    uint32_t receiveSequence;
    uint32_t heldNumber;  // 0: none
    uint32_t number;
    StoreResult expected;
    int32_t countAfter;
};

// Tests are named by the case.
void PrintTo(const SkipCase& c, std::ostream* out) {
    *out << c.name;
}

class RingSkip : public RingTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(RingSkip, StoresOnlyWhatIsNew) {
    const SkipCase& c = GetParam();
    s().receiveSequence.store(c.receiveSequence);
    // Seven bytes from 1, against nine bytes from 100 for the second item. If a duplicate
    // overwrote the held copy, both length and contents would show it.
    const Bytes first = pattern(7, 1);
    if (c.heldNumber != 0) {
        ASSERT_EQ(store(c.heldNumber, first), StoreResult::kStored);
    }
    EXPECT_EQ(store(c.number, pattern(9, 100)), c.expected);
    EXPECT_EQ(ringCount(), c.countAfter);
    if (c.heldNumber != 0) {
        // The first copy is the one that stays.
        auto held = fullSlots(s());
        ASSERT_FALSE(held.empty());
        EXPECT_EQ(held[0].second, first);
    }
}

// The lower bound is inclusive: with receiveSequence 10, number 9 has already been passed and is
// skipped, while 10 is still awaited and is stored. Above that bound only an equal number in a
// full slot causes a skip, so 6 goes in beside 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingSkip,
    ::testing::Values(SkipCase{"BelowReceiveSequence", 10, 0, 9, StoreResult::kSkipped, 0},
                      SkipCase{"AtReceiveSequence", 10, 0, 10, StoreResult::kStored, 1},
                      SkipCase{"HeldByAFullSlot", 1, 5, 5, StoreResult::kSkipped, 1},
                      SkipCase{"NextToAFullSlot", 1, 5, 6, StoreResult::kStored, 2}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return info.param.name; });

TEST_F(RingTest, DuplicateOfAWaitingItemIsDeliveredOnce) {
    ASSERT_EQ(store(2, pattern(5, 2)), StoreResult::kStored);
    // A second copy of 2 would be left behind once the first was delivered: receiveSequence would
    // be 3 by then, and no later take would ask for 2 again.
    ASSERT_EQ(store(2, pattern(5, 2)), StoreResult::kSkipped);
    ASSERT_EQ(store(1, pattern(5, 1)), StoreResult::kStored);
    ASSERT_EQ(receive(5), TRANSP_OK);
    ASSERT_EQ(receive(5), TRANSP_OK);
    EXPECT_EQ(ringCount(), 0) << "no copy keeps a slot for good";
    for (size_t i = 0; i < RING_SLOTS; ++i) {
        EXPECT_EQ(slot(i).state, SLOT_FREE) << "slot " << i + 1;
    }
}

uint8_t* failingAllocator(size_t) {
    return nullptr;
}

TEST_F(RingTest, ItemWithoutMemoryIsNotStored) {
    setRingBufferAllocatorForTesting(failingAllocator);
    EXPECT_EQ(store(1, pattern(10)), StoreResult::kNoMemory);
    // A failed store must leave the slot as it was: free, without number, length or buffer, and
    // not counted.
    EXPECT_EQ(ringCount(), 0);
    EXPECT_EQ(slot(0).state, SLOT_FREE);
    EXPECT_EQ(slot(0).sequence, 0u);
    EXPECT_EQ(slot(0).length, 0u);
    EXPECT_FALSE(slot(0).data);
    setRingBufferAllocatorForTesting(nullptr);
    // The same number is accepted now, so the failed attempt did not mark 1 as held or delivered.
    EXPECT_EQ(store(1, pattern(10)), StoreResult::kStored) << "a resent copy is stored";
}

TEST_F(RingTest, GrowingAnItemWithoutMemoryReleasesTheOldBuffer) {
    ASSERT_EQ(store(1, pattern(10)), StoreResult::kStored);
    ASSERT_EQ(receive(10), TRANSP_OK);
    // Slot 0 now keeps a 10-byte buffer. Four bytes fit in it, so the failing allocator does not
    // matter for item 2; the 11 bytes of item 3 need a larger buffer and do meet the failure.
    setRingBufferAllocatorForTesting(failingAllocator);
    EXPECT_EQ(store(2, pattern(4)), StoreResult::kStored) << "fits the kept buffer";
    ASSERT_EQ(receive(4), TRANSP_OK);
    EXPECT_EQ(store(3, pattern(11)), StoreResult::kNoMemory);
    EXPECT_FALSE(slot(0).data);
    // Capacity has to drop to 0 together with the buffer, or a later item of up to 10 bytes would
    // seem to fit memory that is gone.
    EXPECT_EQ(slot(0).capacity, 0u);
    EXPECT_EQ(slot(0).length, 0u);
}

int g_allocations = 0;
uint8_t* countingAllocator(size_t size) {
    ++g_allocations;
    return new uint8_t[size];
}

TEST_F(RingTest, SlotBuffersAreKeptAndGrownOnlyForLargerItems) {
    // The counter is global and keeps its value between tests, so it starts over here.
    g_allocations = 0;
    setRingBufferAllocatorForTesting(countingAllocator);
    // allocationsAfter is a running total. The first 100 bytes allocate once, and 10, 100 and 0
    // fit in that buffer. 150 exceeds 100 and allocates again, after which 150 and 1 reuse the
    // larger buffer.
    struct Step {
        uint32_t length;
        int allocationsAfter;
    };
    // Every item goes to slot 1 (each is delivered before the next comes).
    const Step steps[] = {{100, 1}, {10, 1}, {100, 1}, {0, 1}, {150, 2}, {150, 2}, {1, 2}};
    uint32_t number = 1;
    for (const Step& step : steps) {
        ASSERT_EQ(store(number, pattern(step.length, 3)), StoreResult::kStored);
        EXPECT_EQ(g_allocations, step.allocationsAfter) << "item " << number;
        EXPECT_EQ(slot(0).length, step.length);
        Bytes got;
        ASSERT_EQ(receive(step.length, &got), TRANSP_OK);
        EXPECT_EQ(got, pattern(step.length, 3));
        ++number;
    }
    // The last item was one byte long, yet the capacity is still 150: buffers do not shrink.
    EXPECT_EQ(slot(0).capacity, 150u);
}

struct CapacityCase {
    const char* name;
    uint32_t length;
    uint32_t capacity;
    int32_t expected;
};

// Tests are named by the case.
void PrintTo(const CapacityCase& c, std::ostream* out) {
    *out << c.name;
}

class RingCapacity : public RingTest, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(RingCapacity, PacketLargerThanTheBufferStaysTheNextOne) {
    const CapacityCase& c = GetParam();
    const Bytes packet = pattern(c.length, 9);
    ASSERT_EQ(store(1, packet), StoreResult::kStored);
    Bytes got;
    EXPECT_EQ(receive(c.capacity, &got), c.expected);
    if (c.expected == TRANSP_ERROR_BUFFER) {
        // A refused packet is not consumed: its number is still the next one and its slot stays
        // full, so the caller can retry with a larger buffer.
        EXPECT_EQ(s().receiveSequence.load(), 1u);
        EXPECT_EQ(ringCount(), 1);
        // This works because both failing cases are exactly one byte short, 63 for 64 and 0 for 1.
        // A new failing case must keep to that.
        EXPECT_EQ(receive(c.capacity + 1, &got), TRANSP_OK) << "one byte more delivers it";
    }
    // got is as long as the buffer, so in the case with capacity 1000 only its first 64 bytes are
    // the packet.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + c.length), packet);
    EXPECT_EQ(s().receiveSequence.load(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RingCapacity,
    ::testing::Values(CapacityCase{"Equal", 64, 64, TRANSP_OK},
                      CapacityCase{"OneByteShort", 64, 63, TRANSP_ERROR_BUFFER},
                      CapacityCase{"Larger", 64, 1000, TRANSP_OK},
                      CapacityCase{"EmptyPacket", 0, 0, TRANSP_OK},
                      CapacityCase{"OneByteIntoNothing", 1, 0, TRANSP_ERROR_BUFFER}),
    [](const ::testing::TestParamInfo<CapacityCase>& info) { return info.param.name; });

TEST_F(RingTest, CompressedPacketsExpandInOrderOnTheContinuingStream) {
    // One encoder makes both items, so the second is coded with the state the first left behind.
    // The receiving decoder must likewise carry its state from packet to packet and expand them in
    // number order.
    compression::LzwCodec encoder;
    const Bytes first(300, 'a');
    const Bytes second = pattern(120, 7);
    ASSERT_EQ(store(1, compressedForm(encoder, first)), StoreResult::kStored);
    ASSERT_EQ(store(2, compressedForm(encoder, second)), StoreResult::kStored);
    Bytes got;
    ASSERT_EQ(receive(300, &got), TRANSP_OK);
    EXPECT_EQ(got, first);
    ASSERT_EQ(receive(120, &got), TRANSP_OK);
    EXPECT_EQ(got, second);
}

TEST_F(RingTest, CompressedPacketLargerThanTheBufferIsNotExpanded) {
    compression::LzwCodec encoder;
    const Bytes packet(200, 0);  // compresses far below 100 bytes
    const Bytes item = compressedForm(encoder, packet);
    // The stored item would fit in 100 bytes, so the refusal below can only come from the expanded
    // length of 200.
    ASSERT_LT(item.size(), 100u);
    ASSERT_EQ(store(1, item), StoreResult::kStored);
    EXPECT_EQ(receive(100), TRANSP_ERROR_BUFFER);
    // The refusal has to come before any decoding. Decoding advances the state of the stream, so a
    // discarded attempt would spoil the retry that succeeds below.
    EXPECT_EQ(decoderTablesReady(), 0u) << "the decoder was not touched";
    EXPECT_EQ(receive(199), TRANSP_ERROR_BUFFER);
    Bytes got;
    ASSERT_EQ(receive(200, &got), TRANSP_OK);
    EXPECT_EQ(got, packet);
}

TEST_F(RingTest, CompressedPacketThatFailsToExpandStaysInTheRing) {
    // The first code of a fresh stream names entry 511, which no encoder can
    // have written yet.
    const Bytes item = {0x00, 0x00, 0xFF, 0xFF, 0x10, 0x00, 0x00, 0x00, 0xFF, 0x80, 0x00};
    // Storing does not look into the code stream; the bad code surfaces only when the packet is
    // taken.
    ASSERT_EQ(store(1, item), StoreResult::kStored);
    EXPECT_EQ(receive(64), TRANSP_ERROR_ZORVIK);
    EXPECT_EQ(s().receiveSequence.load(), 1u);
    EXPECT_EQ(ringCount(), 1);
    // The slot still holds the compressed item byte for byte, not a partial expansion.
    EXPECT_EQ(fullSlots(s()).at(0).second, item);
}

struct MarkerCase {
    const char* name;
    Bytes item;
    Bytes delivered;
};

// Tests are named by the case.
void PrintTo(const MarkerCase& c, std::ostream* out) {
    *out << c.name;
}

class RingMarker : public RingTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(RingMarker, OnlyTheMarkerTellsACompressedPacket) {
    const MarkerCase& c = GetParam();
    ASSERT_EQ(store(1, c.item), StoreResult::kStored);
    // receivePacket reports no length, so the filler stands in for it: bytes past the delivered
    // ones must still read 0xAA. For the packet that expands to nothing, all 32 must.
    Bytes buffer(32, 0xAA);
    ASSERT_EQ(receivePacket(s(), buffer.data(), static_cast<uint32_t>(buffer.size())), TRANSP_OK);
    Bytes expected = c.delivered;
    expected.resize(buffer.size(), 0xAA);
    EXPECT_EQ(buffer, expected);
}

// A packet counts as compressed only with all four marker bytes and at least eight bytes in total.
// Missing either condition, it is delivered unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingMarker,
    ::testing::Values(
        // Eight bytes with the marker: a compressed packet with an empty code
        // stream, which expands to nothing.
        MarkerCase{"EightBytesWithMarker", {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}, {}},
        // One byte short of a header: a plain packet, copied as it is.
        MarkerCase{"SevenBytesWithMarker",
                   {0x00, 0x00, 0xFF, 0xFF, 0x01, 0x02, 0x03},
                   {0x00, 0x00, 0xFF, 0xFF, 0x01, 0x02, 0x03}},
        MarkerCase{"OtherFirstBytes",
                   {0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x00},
                   {0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x00}},
        MarkerCase{"KeepAlive", {0x00, 0x00}, {0x00, 0x00}}),
    [](const ::testing::TestParamInfo<MarkerCase>& info) { return info.param.name; });

TEST_F(RingTest, StatusAndClosedComeFirst) {
    // A deliverable packet is in place, so the errors below show that status and closed are
    // checked before the ring.
    ASSERT_EQ(store(1, pattern(4)), StoreResult::kStored);
    s().status.store(TRANSP_ERROR_BUSY);
    EXPECT_EQ(receive(4), TRANSP_ERROR_BUSY);
    s().status.store(TRANSP_OK);
    s().closed.store(1);
    EXPECT_EQ(receive(4), TRANSP_ERROR_CLOSED);
    EXPECT_EQ(s().receiveSequence.load(), 1u) << "nothing was delivered";
}

TEST_F(RingTest, FullRingGivesUpOnceClosed) {
    for (uint32_t number = 1; number <= RING_SLOTS; ++number) {
        ASSERT_EQ(store(number, pattern(1)), StoreResult::kStored);
    }
    // Closed before the extra store, because on an open connection that store would wait for a
    // free slot and this thread could never free one.
    s().closed.store(1);
    EXPECT_EQ(store(RING_SLOTS + 1, pattern(1)), StoreResult::kClosed);
    EXPECT_EQ(ringCount(), static_cast<int32_t>(RING_SLOTS));
}

// Trace records -------------------------------------------------------------------

class RingTrace : public RingTest {
  protected:
    // The base SetUp comes first because it creates the state that s() dereferences. The scratch
    // directory is entered before tracing is turned on, so the trace file is written there. The
    // dump limit of 64 exceeds every packet delivered in these tests, so it cuts no dump short.
    void SetUp() override {
        RingTest::SetUp();
        ASSERT_TRUE(scratch_.valid());
        ASSERT_TRUE(scratch_.enter());
        s().traceEnabled.store(1);
        s().traceDumpLimit.store(64);
    }

    std::string traceText() {
        std::string text;
        scratch_.read(trace::traceFileName(trace::TRACE_RCV, platform::processId()), &text);
        return text;
    }

    testsupport::ScratchDirectory scratch_;
};

TEST_F(RingTrace, BufferTooSmallThenDelivered) {
    ASSERT_EQ(store(1, pattern(3, 0xA0)), StoreResult::kStored);
    EXPECT_EQ(receive(2), TRANSP_ERROR_BUFFER);
    EXPECT_EQ(receive(3), TRANSP_OK);
    // The id is 2 although packet 1 was delivered: it matches receiveSequence after the delivery,
    // which has already moved on.
    EXPECT_EQ(traceText(),
              "\n\n>ZVReceive starting.\n"
              "\n\n>ZVReceive failed. Rc = TRANSP_ERROR_BUFFER\n"
              "\n\n>ZVReceive starting.\n"
              "\n\n>ZVReceive succeeded.\n id = 0000000002\nminlen = 3\nA0 A1 A2 \n\n");
}

TEST_F(RingTrace, DumpOfAnExpandedPacketStaysWithinIt) {
    // Incompressible bytes: the compressed form is longer than the packet.
    compression::LzwCodec encoder;
    // Twenty rising bytes contain no repeats, so coding them only adds length. A dump sized by the
    // stored item instead of the expanded packet would read past the 20-byte buffer.
    const Bytes packet = pattern(20, 0x30);
    const Bytes item = compressedForm(encoder, packet);
    ASSERT_GT(item.size(), packet.size());
    ASSERT_EQ(store(1, item), StoreResult::kStored);
    EXPECT_EQ(receive(20), TRANSP_OK);  // a buffer of exactly 20 bytes
    EXPECT_NE(traceText().find("minlen = 20\n"), std::string::npos) << traceText();
}

TEST_F(RingTrace, FailuresOtherThanTheBufferWriteNoRecord) {
    const Bytes bad = {0x00, 0x00, 0xFF, 0xFF, 0x10, 0x00, 0x00, 0x00, 0xFF, 0x80, 0x00};
    ASSERT_EQ(store(1, bad), StoreResult::kStored);
    EXPECT_EQ(receive(64), TRANSP_ERROR_ZORVIK);
    // This pass still writes its starting line, because status is 0, but closing adds no failure
    // record.
    s().closed.store(1);
    EXPECT_EQ(receive(64), TRANSP_ERROR_CLOSED);
    // closed is still 1 here, so the result also shows that a failure status takes precedence over
    // it. This pass returns before writing even the starting line.
    s().status.store(TRANSP_ERROR_DELIVERY);
    EXPECT_EQ(receive(64), TRANSP_ERROR_DELIVERY);
    EXPECT_EQ(traceText(), "\n\n>ZVReceive starting.\n\n\n>ZVReceive starting.\n")
        << "only the two passes that began with status 0";
}

}  // namespace
}  // namespace zv::transport
