// The library's buffers: sizes, limits and the record that EnqueueMessage
// relies on.
#include "messaging/buffer_memory.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zv::messaging
