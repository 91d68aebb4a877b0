// Items that wait in the ring inside the request buffer they came in: the
// lent buffer, what it counts against the budget, when it is released, and
// when an item is copied instead.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "compression/lzw_codec.h"
#include "ipc/ipc_message.h"
#include "ipc/message_buffer.h"
#include "tests/ipc/test_buffers.h"
#include "tests/transport_core/core_test_support.h"
#include "transport/receive_ring.h"
#include "transport/zv_receive.h"

namespace zv::transport {
namespace {

using testing::Bytes;
using testing::compressedForm;
using testing::pattern;

// Refuses every size, so an item that needs a slot buffer of its own finds none; an item that is
// stored all the same must be waiting in its request buffer.
uint8_t* failingAllocator(size_t) {
    return nullptr;
}

class RingHeld : public ::testing::Test {
  protected:
    void SetUp() override {
        state_ = testing::freshState();
        s().closed.store(0);
    }
    // The hook takes no state, so an allocator set by one test would reach the tests after it.
    // Clearing it here also covers a test that stops early at a failed ASSERT.
    void TearDown() override { setRingBufferAllocatorForTesting(nullptr); }

    TransportState& s() { return *state_; }

    // A request numbered from `first` as the node receives it: a library
    // buffer, parsed in place into request_.
    void receiveRequest(uint32_t first, const std::vector<Bytes>& items) {
        buffer_ = ipc::testing::libraryCopy(
            ipc::testing::makeBuffer(ipc::MSG_REQUEST, "C", "SELF", first, 7, items));
        ASSERT_TRUE(buffer_);
        total_ = ipc::statedTotalLength(buffer_.get());
        ASSERT_EQ(request_.parseRequestInPlace(buffer_.get(), total_), 1);
        // lend() empties buffer_ when it succeeds, so the address is noted now; liesInTheBuffer()
        // needs it once the ring owns the buffer.
        start_ = buffer_.get();
    }

    // Passes the address of buffer_ so that the ring can take ownership. On success buffer_ is
    // left null; with NO_HELD_BUFFER it still owns the request.
    int lend() { return lendRingBuffer(s(), &buffer_); }

    // Items are numbered onward from the request: item 1 of a request that starts at 3 is packet
    // 4. `lent` is the index from lend(), or NO_HELD_BUFFER to have the item copied.
    StoreResult storeItem(uint32_t index, int lent) {
        return storeRingItem(s(), request_.sequence + index, request_.requestItemData(index),
                             request_.requestItemLength(index), lent);
    }

    // Names no lent buffer, so the ring copies the item and counts just its own length against the
    // budget.
    StoreResult storeCopy(uint32_t number, const Bytes& item) {
        return storeRingItem(s(), number, item.data(), static_cast<uint32_t>(item.size()));
    }

    // The default capacity exceeds the longest item used in these tests, 60000 bytes. The result
    // is cut to the delivered length, so an empty packet compares equal to an empty pattern.
    Bytes take(uint32_t capacity = 70000) {
        Bytes buffer(capacity);
        const TakeResult taken = takeNextPacket(s(), buffer.data(), capacity);
        EXPECT_EQ(taken.kind, TakeResult::kDelivered);
        buffer.resize(taken.packetLength);
        return buffer;
    }

    // This and the two accessors below read guarded ring state without its lock, which holds only
    // while a test uses the state from a single thread.
    uint64_t ringBytes() ZV_NO_THREAD_SAFETY_ANALYSIS { return s().ringBytes; }
    // Null when the number is not waiting. The state is compared as well as the number, so a slot
    // that is not full never matches, whatever number it carries.
    const RingSlot* slotOf(uint32_t number) ZV_NO_THREAD_SAFETY_ANALYSIS {
        for (const RingSlot& slot : s().ring.slots) {
            if (slot.state == SLOT_FULL && slot.sequence == number) {
                return &slot;
            }
        }
        return nullptr;
    }
    const HeldBuffer& held(int index) ZV_NO_THREAD_SAFETY_ANALYSIS {
        return s().ring.held[static_cast<size_t>(index)];
    }
    // Measures against the request received last, since receiveRequest() overwrites start_ and
    // total_. A copied item has a null heldItem and fails the first comparison; an item that ends
    // on the buffer's last byte still passes.
    bool liesInTheBuffer(const RingSlot* slot) const {
        return slot != nullptr && slot->heldItem >= start_ &&
               slot->heldItem + slot->length <= start_ + total_;
    }

    std::unique_ptr<TransportState> state_;
    ipc::IpcMessage request_{0};
    ipc::MessageBufferPtr buffer_;
    // Borrowed, not owned: it points to live memory only while buffer_ or the ring holds the
    // request.
    const uint8_t* start_ = nullptr;
    uint32_t total_ = 0;
};

TEST_F(RingHeld, ItemsWaitInTheLentBufferUncopiedAndItGoesWithTheLast) {
    setRingBufferAllocatorForTesting(failingAllocator);  // no slot buffer can be had
    // The empty item in the middle must take a slot and be delivered like the others, even though
    // it has no bytes in the buffer.
    const std::vector<Bytes> items = {pattern(300, 1), pattern(0), pattern(5000, 2)};
    receiveRequest(1, items);
    const int lent = lend();
    ASSERT_NE(lent, NO_HELD_BUFFER);
    EXPECT_FALSE(buffer_) << "the ring holds it now";
    for (uint32_t i = 0; i < items.size(); ++i) {
        ASSERT_EQ(storeItem(i, lent), StoreResult::kStored) << i;
        EXPECT_TRUE(liesInTheBuffer(slotOf(1 + i))) << i;
    }
    EXPECT_EQ(ringBytes(), heldBufferCharge(total_)) << "the whole buffer, once";
    // Ends the handler's claim before anything is taken, so from here on the three waiting items
    // alone keep the buffer alive.
    returnRingBuffer(s(), lent);
    EXPECT_EQ(take(), items[0]);
    EXPECT_EQ(take(), items[1]);
    EXPECT_EQ(ringBytes(), heldBufferCharge(total_)) << "pinned while an item waits in it";
    EXPECT_TRUE(held(lent).buffer);
    EXPECT_EQ(take(), items[2]);
    EXPECT_EQ(ringBytes(), 0u);
    EXPECT_FALSE(held(lent).buffer) << "released with its last item";
}

TEST_F(RingHeld, WhileLentTheBufferOutlivesItsItems) {
    receiveRequest(1, {pattern(10, 3)});
    const int lent = lend();
    ASSERT_EQ(storeItem(0, lent), StoreResult::kStored);
    EXPECT_EQ(take(), pattern(10, 3));
    // The charge follows the waiting items and drops to 0 with the last of them, while the memory
    // also waits for the handler to give it back.
    EXPECT_EQ(ringBytes(), 0u);
    EXPECT_TRUE(held(lent).buffer) << "the handler still reads from it";
    returnRingBuffer(s(), lent);
    EXPECT_FALSE(held(lent).buffer);
}

TEST_F(RingHeld, ABufferWithNothingStoredGoesWhenGivenBack) {
    // With the counter at 5, packets 3 and 4 are behind it. Both are skipped, no item claims the
    // buffer, and giving it back is enough to release it.
    s().receiveSequence.store(5);
    receiveRequest(3, {pattern(10), pattern(10)});  // 3 and 4: delivered already
    const int lent = lend();
    EXPECT_EQ(storeItem(0, lent), StoreResult::kSkipped);
    EXPECT_EQ(storeItem(1, lent), StoreResult::kSkipped);
    returnRingBuffer(s(), lent);
    EXPECT_FALSE(held(lent).buffer);
    EXPECT_EQ(ringBytes(), 0u);
}

TEST_F(RingHeld, ADuplicateOfAHeldItemIsSkippedAndDeliveredOnce) {
    receiveRequest(1, {pattern(40, 4)});
    const int first = lend();
    ASSERT_EQ(storeItem(0, first), StoreResult::kStored);
    returnRingBuffer(s(), first);
    receiveRequest(1, {pattern(40, 4)});  // the resent copy
    const int second = lend();
    EXPECT_EQ(storeItem(0, second), StoreResult::kSkipped);
    returnRingBuffer(s(), second);
    // The first buffer still occupies its entry, so the second must have been given another index;
    // otherwise this would look at the wrong buffer.
    EXPECT_FALSE(held(second).buffer || second == first) << "the copy's buffer went at once";
    // total_ now belongs to the resent request, but both requests are built alike and have the
    // same size. The sum is therefore one charge, not two.
    EXPECT_EQ(ringBytes(), heldBufferCharge(total_));
    EXPECT_EQ(take(), pattern(40, 4));
    Bytes none(8);
    EXPECT_EQ(takeNextPacket(s(), none.data(), 8).kind, TakeResult::kNotArrived);
}

struct BudgetCase {
    const char* name;
    uint32_t firstLength;  // a copied item waiting first; 0: none
    uint32_t firstNumber;  // its number
    uint32_t itemNumber;   // the number of the one item of the lent buffer
    bool expectedHeld;     // waits in the buffer; otherwise copied
};

// GoogleTest finds this overload by the parameter's type and prints the case's name in place of
// its raw bytes.
void PrintTo(const BudgetCase& c, std::ostream* out) {
    *out << c.name;
}

class RingHeldBudget : public RingHeld, public ::testing::WithParamInterface<BudgetCase> {};

// The buffer is 43 bytes of header, names and table around its 10000-byte
// item, and counts twice that (20086) held; the budget is 65536.
TEST_P(RingHeldBudget, TheWholeBufferMustFitOrTheItemIsCopied) {
    const BudgetCase& c = GetParam();
    s().ringByteBudget.store(MIN_RING_BYTE_BUDGET);
    if (c.firstLength != 0) {
        ASSERT_EQ(storeCopy(c.firstNumber, pattern(c.firstLength, 5)), StoreResult::kStored);
    }
    receiveRequest(c.itemNumber, {pattern(10000, 6)});
    ASSERT_EQ(total_, 10043u);
    const int lent = lend();
    ASSERT_EQ(storeItem(0, lent), StoreResult::kStored);
    returnRingBuffer(s(), lent);
    const RingSlot* slot = slotOf(c.itemNumber);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->heldItem != nullptr, c.expectedHeld);
    // A copied item leaves nothing waiting in the lent buffer, so returnRingBuffer() has already
    // released it by now.
    EXPECT_EQ(held(lent).buffer != nullptr, c.expectedHeld);
    // With 45450 bytes waiting, 45450 + 20086 is exactly 65536 and the buffer is held. One byte
    // more and it no longer fits, so the item is copied and the sum is 45451 + 10000 = 55451.
    EXPECT_EQ(ringBytes(), c.firstLength + (c.expectedHeld ? heldBufferCharge(total_) : 10000u));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RingHeldBudget,
    ::testing::Values(BudgetCase{"EmptyRing", 0, 0, 1, true},
                      BudgetCase{"WholeBufferJustFits", 45450, 1, 2, true},
                      BudgetCase{"OnlyTheItemFits", 45451, 1, 2, false},
                      // The next packet is taken over the budget, as a copy.
                      BudgetCase{"NextPacketOverTheBudget", 60000, 2, 1, false}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return info.param.name; });

TEST_F(RingHeld, WithEveryEntryInUseTheBufferStaysWithTheCaller) {
    std::vector<int> lent;
    // The ring can have RING_SLOTS + 1 buffers out at once. Nothing is stored from them, so the
    // repeated packet number 1 does not matter; each entry is occupied by the loan alone.
    for (size_t i = 0; i < RING_SLOTS + 1; ++i) {
        receiveRequest(1, {pattern(4)});
        lent.push_back(lend());
        ASSERT_NE(lent.back(), NO_HELD_BUFFER) << i;
    }
    receiveRequest(1, {pattern(4)});
    EXPECT_EQ(lend(), NO_HELD_BUFFER);
    EXPECT_TRUE(buffer_) << "left with the caller, whose items point into it";
    // Without an entry the request is still usable: the item is copied into its slot, which the
    // null heldItem below confirms.
    EXPECT_EQ(storeItem(0, NO_HELD_BUFFER), StoreResult::kStored);
    EXPECT_EQ(slotOf(1)->heldItem, nullptr);
    for (int index : lent) {
        returnRingBuffer(s(), index);
    }
    EXPECT_EQ(take(), pattern(4));
}

TEST_F(RingHeld, ACompressedItemIsExpandedFromWhereItLies) {
    compression::LzwCodec encoder;
    const Bytes packet = pattern(3000, 7);
    receiveRequest(1, {compressedForm(encoder, packet)});
    const int lent = lend();
    ASSERT_EQ(storeItem(0, lent), StoreResult::kStored);
    returnRingBuffer(s(), lent);
    // The slot points at the compressed bytes, so storing did not expand them; that happens when
    // the packet is taken.
    EXPECT_TRUE(liesInTheBuffer(slotOf(1)));
    EXPECT_EQ(take(), packet);
}

// A resent request repeats a compressed item still waiting: it is skipped,
// so the stream is expanded once, and the item after it still expands (a
// second expansion of the first would have put the decoder out of step).
TEST_F(RingHeld, AResentCompressedItemIsNeverExpandedTwice) {
    // One encoder makes both forms in this order, so c2 can only be expanded by a decoder that has
    // been through c1 exactly once.
    compression::LzwCodec encoder;
    const Bytes first = pattern(2000, 8);
    const Bytes second = pattern(2500, 8);
    const Bytes c1 = compressedForm(encoder, first);
    const Bytes c2 = compressedForm(encoder, second);
    receiveRequest(1, {c1});
    int lent = lend();
    ASSERT_EQ(storeItem(0, lent), StoreResult::kStored);
    returnRingBuffer(s(), lent);
    receiveRequest(1, {c1, c2});  // the resent copy, with the next packet
    lent = lend();
    // Packet 1 still waits in the first request's buffer, so its repeat is skipped and only packet
    // 2 holds on to the second buffer.
    EXPECT_EQ(storeItem(0, lent), StoreResult::kSkipped);
    EXPECT_EQ(storeItem(1, lent), StoreResult::kStored);
    returnRingBuffer(s(), lent);
    EXPECT_EQ(take(), first);
    EXPECT_EQ(take(), second);
}

}  // namespace
}  // namespace zv::transport
