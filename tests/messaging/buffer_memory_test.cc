// The library's buffers: sizes, limits, the record that EnqueueMessage
// relies on, and the pool that keeps released buffers.
#include "messaging/buffer_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/limits.h"

namespace zv::messaging {
namespace {

TEST(BufferMemory, AllocatesWithinTheLimits) {
    EXPECT_EQ(allocateBuffer(0), nullptr);
    EXPECT_EQ(allocateBuffer(size_t{kMaxBufferLength} + 1), nullptr);
    OwnedBuffer small(allocateBuffer(1));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(allocatedSize(small.get()), 1u);
    OwnedBuffer large(allocateBuffer(3u << 20));
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(allocatedSize(large.get()), 3u << 20);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(large.get()) % alignof(std::max_align_t), 0u);
}

TEST(BufferMemory, LeavesPointersItDidNotGiveOutAlone) {
    std::vector<uint8_t> foreign(64, 0);
    uint8_t* inside = foreign.data() + 32;  // its "record" lies inside the vector
    EXPECT_EQ(allocatedSize(inside), 0u);
    EXPECT_FALSE(releaseBuffer(inside));
    EXPECT_FALSE(releaseBuffer(nullptr));
    EXPECT_EQ(allocatedSize(nullptr), 0u);
}

struct SizeCase {
    const char* what;
    size_t size;
    size_t capacity;  // of its class, or the size itself beyond the pool
};

class BufferSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BufferSizes, StateTheSizeAskedForInTheCapacityOfTheirClass) {
    const SizeCase& c = GetParam();
    OwnedBuffer buffer(allocateBuffer(c.size));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(allocatedSize(buffer.get()), c.size);
    EXPECT_EQ(bufferCapacity(buffer.get()), c.capacity);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.get()) % alignof(std::max_align_t), 0u);
    // Every byte of the stated size is the buffer's (AddressSanitizer checks
    // it), and so is the whole capacity once it is stated.
    buffer.get()[c.size - 1] = 1;
    buffer.get()[0] = 1;
    ASSERT_TRUE(setBufferSize(buffer.get(), c.capacity));
    buffer.get()[c.capacity - 1] = 1;
}

#if defined(__SANITIZE_ADDRESS__)
#define ZV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_TEST_ASAN 1
#endif
#endif

#ifdef ZV_TEST_ASAN
// A parser that reads past a received buffer's length must be caught as with
// an exact allocation, although the pooled buffer has room behind it; and a
// kept buffer must not be usable.
TEST(BufferPoolDeathTest, UnderAddressSanitizerOnlyTheStatedSizeIsAddressable) {
    OwnedBuffer buffer(allocateBuffer(100));
    ASSERT_NE(buffer, nullptr);
    volatile uint8_t* bytes = buffer.get();
    EXPECT_DEATH((void)bytes[100], "");
    uint8_t* released = allocateBuffer(200);
    ASSERT_NE(released, nullptr);
    std::vector<OwnedBuffer> held;  // so that the release goes into the pool
    for (size_t i = 0; i < kPoolSlots[0] + 2; ++i) {
        held.emplace_back(allocateBuffer(10));
    }
    ASSERT_TRUE(releaseBuffer(released));
    volatile uint8_t* stale = released;
    EXPECT_DEATH((void)stale[0], "");
}
#endif

INSTANTIATE_TEST_SUITE_P(
    Sizes, BufferSizes,
    ::testing::Values(SizeCase{"one", 1, 4096}, SizeCase{"below4k", 4095, 4096},
                      SizeCase{"at4k", 4096, 4096}, SizeCase{"above4k", 4097, 8192},
                      SizeCase{"at64k", 65536, 65536}, SizeCase{"above64k", 65537, 131072},
                      SizeCase{"inlineLimit", kInlineLimit, kInlineLimit},
                      SizeCase{"aboveThePool", kLargestPooledBuffer + 1, kLargestPooledBuffer + 1},
                      SizeCase{"threeMiB", 3u << 20, 3u << 20}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.what); });

// Takes every kept buffer of the class containing `size` and a few more, so
// that what the test releases next is all the pool holds of that class.
std::vector<OwnedBuffer> drainClass(size_t sizeClass) {
    std::vector<OwnedBuffer> taken;
    for (size_t i = 0; i < kPoolSlots[sizeClass] + 2; ++i) {
        taken.emplace_back(allocateBuffer(kSmallestPooledBuffer << sizeClass));
    }
    return taken;
}

TEST(BufferPool, AReusedBufferStatesItsNewSizeNotItsOld) {
    std::vector<OwnedBuffer> held = drainClass(0);
    ASSERT_EQ(keptBuffers(0), 0u);
    uint8_t* first = allocateBuffer(4000);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(releaseBuffer(first));
    EXPECT_EQ(keptBuffers(0), 1u);
    // The kept buffer comes back for the next allocation of its class; a
    // record that kept 4000 would let EnqueueMessage send stale bytes.
    OwnedBuffer second(allocateBuffer(10));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second.get(), first);
    EXPECT_EQ(allocatedSize(second.get()), 10u);
    EXPECT_EQ(keptBuffers(0), 0u);
}

TEST(BufferPool, AKeptBufferIsNotLiveAndIsNotReleasedTwice) {
    std::vector<OwnedBuffer> held = drainClass(1);
    uint8_t* buffer = allocateBuffer(5000);
    ASSERT_NE(buffer, nullptr);
    ASSERT_TRUE(releaseBuffer(buffer));
    ASSERT_EQ(keptBuffers(1), 1u);
    // Its record stays readable while the pool keeps it.
    EXPECT_EQ(allocatedSize(buffer), 0u);
    EXPECT_EQ(bufferCapacity(buffer), 0u);
    EXPECT_FALSE(releaseBuffer(buffer));
    EXPECT_EQ(keptBuffers(1), 1u) << "a second release must not put it in twice";
}

TEST(BufferPool, KeepsAtMostItsSlotsPerClass) {
    for (size_t sizeClass = 0; sizeClass < kPoolClasses; ++sizeClass) {
        std::vector<OwnedBuffer> held = drainClass(sizeClass);
        ASSERT_EQ(keptBuffers(sizeClass), 0u) << sizeClass;
        held.clear();  // more released than the class keeps: the rest is freed
        EXPECT_EQ(keptBuffers(sizeClass), kPoolSlots[sizeClass]) << sizeClass;
    }
    // Buffers beyond the largest class are never kept.
    uint8_t* huge = allocateBuffer(kLargestPooledBuffer + 1);
    ASSERT_NE(huge, nullptr);
    EXPECT_TRUE(releaseBuffer(huge));
    EXPECT_LE(kPoolBytesAtMost, size_t{4} << 20) << "what the pool may keep stays small";
}

TEST(BufferPool, SetBufferSizeStaysWithinTheCapacity) {
    OwnedBuffer buffer(allocateBuffer(100));
    ASSERT_NE(buffer, nullptr);
    EXPECT_FALSE(setBufferSize(buffer.get(), 0));
    EXPECT_FALSE(setBufferSize(buffer.get(), 4097));
    EXPECT_EQ(allocatedSize(buffer.get()), 100u);
    EXPECT_TRUE(setBufferSize(buffer.get(), 4096));
    EXPECT_EQ(allocatedSize(buffer.get()), 4096u);
    EXPECT_TRUE(setBufferSize(buffer.get(), 1));
    EXPECT_EQ(allocatedSize(buffer.get()), 1u);
    OwnedBuffer large(allocateBuffer(kLargestPooledBuffer + 10));
    ASSERT_NE(large, nullptr);
    EXPECT_FALSE(setBufferSize(large.get(), kLargestPooledBuffer + 11));
    EXPECT_TRUE(setBufferSize(large.get(), 5));
    EXPECT_FALSE(setBufferSize(nullptr, 5));
}

}  // namespace
}  // namespace zv::messaging
