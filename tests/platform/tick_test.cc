// The tick counter: substitution for tests and differences across a wrap.
#include "platform/tick.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>

namespace zv::platform {
namespace {

// The substituted source is a plain function and cannot capture, so the value it returns lives
// here.
std::atomic<uint32_t> fakeNow{0};
uint32_t fakeTicks() {
    return fakeNow.load();
}

TEST(TickTest, SourceCanBeSubstitutedAndRestored) {
    setTickSourceForTesting(fakeTicks);
    fakeNow = 0xFFFFFFF0u;
    EXPECT_EQ(tickCount(), 0xFFFFFFF0u);
    fakeNow = 5;
    EXPECT_EQ(tickCount(), 5u);
    // Null brings back the real source; the fake would otherwise stay in place for later tests in
    // the process.
    setTickSourceForTesting(nullptr);
    // The monotonic clock again, in milliseconds truncated to 32 bits.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint32_t clockMs = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                                   static_cast<uint64_t>(now.tv_nsec) / 1000000u);
    // The tick is read after clockMs, so the difference should be small. A tick behind clockMs
    // would wrap to a huge unsigned value and fail.
    EXPECT_LT(tickElapsed(tickCount(), clockMs), 1000u);
}

TEST(TickTest, ElapsedAcrossAWrap) {
    struct Case {
        uint32_t later;
        uint32_t earlier;
        uint32_t elapsed;
    };
    // From 0xFFFFFFF0 it takes 16 steps to reach 0 and 5 more to reach 5, hence 21.
    const Case cases[] = {
        {1000, 400, 600},    {5, 0xFFFFFFF0u, 21},  // the counter wrapped
        {0, 0xFFFFFFFFu, 1}, {0x7FFFFFFFu, 0, 0x7FFFFFFFu}, {17, 17, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tickElapsed(c.later, c.earlier), c.elapsed) << c.later << " - " << c.earlier;
    }
}

TEST(TickTest, SubstitutedSourceWrapsLikeTheCounter) {
    setTickSourceForTesting(fakeTicks);
    fakeNow = 0xFFFFFF00u;
    const uint32_t start = tickCount();
    fakeNow = 0x00000100u;
    // 0x100 steps up to the wrap and 0x100 after it.
    EXPECT_EQ(tickElapsed(tickCount(), start), 0x200u);
    setTickSourceForTesting(nullptr);
}

}  // namespace
}  // namespace zv::platform
