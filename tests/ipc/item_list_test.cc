// The item lists' storage: copied items in one pooled byte store, borrowed
// items left where they are, and the request parser that leaves a received
// buffer's items in place.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ipc/data_message.h"
#include "ipc/ipc_message.h"
#include "ipc/item_list.h"
#include "ipc/item_store_pool.h"
#include "tests/ipc/test_buffers.h"

namespace zv::ipc {
namespace {

using testing::Bytes;
using testing::makeBuffer;

// The bytes of item i of a series: distinct per item and per position.
std::vector<uint8_t> itemBytes(uint32_t i, uint32_t length) {
    // The value wraps at 256, so item 9 starts at 279 - 256 = 23. Neighbouring items differ by 31
    // at the same position, so an item read from the wrong offset or from another item shows up in
    // the comparison.
    std::vector<uint8_t> bytes(length);
    for (uint32_t k = 0; k < length; ++k) {
        bytes[k] = static_cast<uint8_t>(i * 31 + k);
    }
    return bytes;
}

// One row of the parameter table. The name becomes part of the gtest test name, so it must be
// unique and hold only letters, digits and underscores.
struct SeriesCase {
    const char* name;
    uint32_t items;
    uint32_t length;  // of each item
    size_t reserved;  // reserveBytes before the first append, 0 for none
};

class ItemSeries : public ::testing::TestWithParam<SeriesCase> {};

// However the store grows (or was reserved), every item reads back as it was
// appended, also after the store has moved under the earlier ones.
TEST_P(ItemSeries, EveryItemReadsBackAsAppended) {
    const SeriesCase& c = GetParam();
    ItemList list;
    if (c.reserved != 0) {
        ASSERT_TRUE(list.reserveBytes(c.reserved));
    }
    // All items go in before the first is checked. Checking inside this loop would miss an early
    // item damaged by a later append.
    for (uint32_t i = 0; i < c.items; ++i) {
        const std::vector<uint8_t> bytes = itemBytes(i, c.length);
        ASSERT_TRUE(list.append(bytes.data(), c.length)) << i;
    }
    ASSERT_EQ(list.count(), c.items);
    for (uint32_t i = 0; i < c.items; ++i) {
        // The expected bytes are computed again from the index, so nothing from the append loop
        // has to be kept.
        const std::vector<uint8_t> bytes = itemBytes(i, c.length);
        ASSERT_EQ(list.length(i), c.length) << i;
        // An empty item still has a non-null pointer; its length alone tells that it is empty.
        ASSERT_NE(list.data(i), nullptr) << i;
        // The length test comes first because an empty vector's data() may be null, which memcmp
        // must not be given even for zero bytes.
        EXPECT_TRUE(c.length == 0 || std::memcmp(list.data(i), bytes.data(), c.length) == 0) << i;
    }
}

// The counts 40 and 70 pass the 32 entries a cleared list has room for. window_reserved fills its
// reservation exactly (8 * 8192 = 65536), while reserve_too_small has room for 100 bytes and must
// grow at its first item.
INSTANTIATE_TEST_SUITE_P(Stores, ItemSeries,
                         ::testing::Values(SeriesCase{"empty_items", 40, 0, 0},
                                           SeriesCase{"one_byte_past_32", 70, 1, 0},
                                           SeriesCase{"growing_store", 20, 3000, 0},
                                           SeriesCase{"window_reserved", 8, 8192, 65536},
                                           SeriesCase{"reserve_too_small", 8, 8192, 100},
                                           SeriesCase{"beyond_the_pooled_size", 3, 200000, 0}),
                         [](const ::testing::TestParamInfo<SeriesCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ItemStore, AReservedStoreDoesNotMoveWhileItsRoomLasts) {
    ItemList list;
    ASSERT_TRUE(list.reserveBytes(8 * 8192));
    const std::vector<uint8_t> bytes = itemBytes(1, 8192);
    ASSERT_TRUE(list.append(bytes.data(), 8192));
    // Taken after the first append and compared after the last: the seven appends between them use
    // up the reservation exactly, so any move of the store would change this address.
    const uint8_t* first = list.data(0);
    for (int i = 1; i < 8; ++i) {
        ASSERT_TRUE(list.append(bytes.data(), 8192));
    }
    EXPECT_EQ(list.data(0), first);
    // Copied items lie back to back without padding, so item 7 starts 7 * 8192 = 57344 bytes after
    // item 0.
    EXPECT_EQ(list.data(7), first + 7 * 8192);
}

TEST(ItemStore, BorrowedItemsPointWhereTheyAreAndMixWithCopies) {
    uint8_t outside[4] = {1, 2, 3, 4};
    ItemList list;
    ASSERT_TRUE(list.appendBorrowed(outside, 4));
    ASSERT_TRUE(list.append(outside, 2));
    ASSERT_TRUE(list.appendBorrowed(nullptr, 0));
    // A null pointer is accepted only with length 0. The refused call adds no entry, which is why
    // the count below is 3.
    EXPECT_FALSE(list.appendBorrowed(nullptr, 1));
    ASSERT_EQ(list.count(), 3u);
    EXPECT_EQ(list.data(0), outside);
    EXPECT_NE(list.data(1), outside);
    EXPECT_NE(list.data(2), nullptr);
    EXPECT_EQ(list.length(2), 0u);
    outside[0] = 9;
    EXPECT_EQ(list.data(0)[0], 9);  // borrowed: what the owner holds now
    EXPECT_EQ(list.data(1)[0], 1);  // copied when appended
}

TEST(ItemStore, AClearedListGivesItsStoreBackAndTheNextMessageTakesIt) {
    size_t pooled = 0;
    {
        ItemList list;
        ASSERT_TRUE(list.reserveBytes(5000));
        // Read while the list holds its store, so the checks below are relative to this number and
        // do not depend on what earlier tests left in the pool.
        pooled = pooledItemStores();
        list.clear();
        EXPECT_EQ(pooledItemStores(), pooled + 1);
        EXPECT_EQ(list.count(), 0u);
        EXPECT_EQ(list.capacity(), 32u);
        ASSERT_TRUE(list.reserveBytes(5000));
        EXPECT_EQ(pooledItemStores(), pooled);  // taken again, not allocated
    }
    EXPECT_EQ(pooledItemStores(), pooled + 1);  // the destructor gives it back
}

TEST(ItemStore, ThePoolKeepsABoundedNumberOfBoundedStores) {
    std::vector<uint8_t*> blocks;
    std::vector<size_t> sizes;
    // Twice the pool's limit is held at once, before any goes back. The releases below therefore
    // fill the pool whatever it held at the start, and the surplus must not be kept.
    for (size_t i = 0; i < 2 * kPooledStores; ++i) {
        size_t capacity = 0;
        blocks.push_back(acquireItemStore(kSmallestStore, &capacity));
        ASSERT_NE(blocks.back(), nullptr);
        EXPECT_GE(capacity, kSmallestStore);
        // The capacity can be larger than the size asked for, and releaseItemStore needs it back
        // with the block, so it is kept at the same index.
        sizes.push_back(capacity);
    }
    size_t large = 0;
    uint8_t* huge = acquireItemStore(kLargestPooledStore + 1, &large);
    ASSERT_NE(huge, nullptr);
    EXPECT_GE(large, kLargestPooledStore + 1);
    releaseItemStore(huge, large);
    for (size_t i = 0; i < blocks.size(); ++i) {
        releaseItemStore(blocks[i], sizes[i]);
    }
    EXPECT_EQ(pooledItemStores(), kPooledStores);
}

TEST(ItemsInPlace, TheRequestItemsPointIntoTheBufferAndMatchTheCopies) {
    // The buffer is declared before both messages and so is destroyed after them; the items of
    // inPlace point into it. The middle item is empty to cover a zero length between two filled
    // ones.
    const Bytes buffer = makeBuffer(MSG_REQUEST, "FROM", "TO", 77, 5, {{1, 2, 3}, {}, {9}});
    IpcMessage copied(0);
    ASSERT_EQ(copied.parseRequest(buffer.data(), buffer.size()), 1);
    IpcMessage inPlace(0);
    ASSERT_EQ(inPlace.parseRequestInPlace(buffer.data(), buffer.size()), 1);
    EXPECT_EQ(inPlace.sequence, 77u);
    EXPECT_EQ(inPlace.correlationId(), 5u);
    EXPECT_STREQ(inPlace.remoteName(), "FROM");
    EXPECT_STREQ(inPlace.localName(), "TO");
    ASSERT_EQ(inPlace.requestCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t length = inPlace.requestItemLength(i);
        ASSERT_EQ(length, copied.requestItemLength(i)) << i;
        EXPECT_EQ(std::memcmp(inPlace.requestItemData(i), copied.requestItemData(i), length), 0);
        // Only items with bytes must lie inside the buffer. The end of the last one may equal the
        // buffer's end, hence the "or equal" in the upper bound.
        if (length != 0) {
            EXPECT_GE(inPlace.requestItemData(i), buffer.data()) << i;
            EXPECT_LE(inPlace.requestItemData(i) + length, buffer.data() + buffer.size()) << i;
        }
    }
    // The names are copies: the buffer may go once the items are done with.
    EXPECT_TRUE(inPlace.remoteName() < reinterpret_cast<const char*>(buffer.data()) ||
                inPlace.remoteName() >=
                    reinterpret_cast<const char*>(buffer.data() + buffer.size()));
    inPlace.clearRequest();
    EXPECT_EQ(inPlace.requestCount(), 0u);
}

TEST(PooledMessages, ADataMessageComesBackFromThePoolItWentTo) {
    void* first = nullptr;
    {
        auto* message = new DataMessage(1, 0);
        // Kept only as an address to compare with; it is not read through after the delete.
        first = message;
        delete message;
    }
    // No other DataMessage is created or deleted in between, so the block just given back is the
    // one handed out. This also covers the nothrow form of new, where the first message used the
    // plain one.
    auto* again = new (std::nothrow) DataMessage(2, 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(static_cast<void*>(again), first);
    // The block is reused but the constructor runs again, so the values must be those of the
    // second message and not the 1 and 0 of the first.
    EXPECT_EQ(again->sequence, 2u);
    EXPECT_EQ(again->resendCount, 1u);
    EXPECT_EQ(again->requestCount(), 0u);
    std::unique_ptr<IpcMessage> owned(again);  // deleted through the base
}

}  // namespace
}  // namespace zv::ipc
