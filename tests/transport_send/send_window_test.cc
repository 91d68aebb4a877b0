// The window rules on their own: adaptation by reply time, the fit of a packet
// into the pending batch, and the batch's room.
#include <cstdint>

#include <gtest/gtest.h>

#include "transport/send_window.h"

namespace zv::transport {
namespace {

// The cases below name indexes into this table: index 2 is 16384 bytes, whose half is 8192, and
// index 6 is the largest window, 65536.
const WindowSizes kSizes{8192, 12288, 16384, 24576, 32768, 49152, 65536};

struct AdaptCase {
    const char* what;
    uint32_t index;
    uint32_t elapsedMs;
    // Wider than the other inputs, so that a case can pass a byte count that does not fit in 32
    // bits.
    uint64_t itemBytes;
    uint32_t expected;
};

// Listed by its case, not by its bytes.
void PrintTo(const AdaptCase& c, std::ostream* out) {
    *out << c.what;
}

class WindowAdaptation : public ::testing::TestWithParam<AdaptCase> {};

TEST_P(WindowAdaptation, MovesTheIndexByTheReplyTime) {
    const AdaptCase& c = GetParam();
    EXPECT_EQ(adaptedWindowIndex(c.index, c.elapsedMs, c.itemBytes, kSizes), c.expected) << c.what;
}

// Both time limits are strict: a reply over 2000 ms moves the index down by one, and one under
// 1000 ms moves it up if the items filled more than half the current window. At index 2 that means
// 8193 bytes grow the window and 8192 do not. 0x100000000 bytes cut to 32 bits would be 0 and
// leave index 1 alone, so the step to 2 shows that the full width is compared.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, WindowAdaptation,
    ::testing::Values(AdaptCase{"slow reply at the smallest window stays", 0, 2500, 100, 0},
                      AdaptCase{"slow reply shrinks", 2, 2500, 100, 1},
                      AdaptCase{"just over 2000 ms shrinks", 3, 2001, 100000, 2},
                      AdaptCase{"exactly 2000 ms: no change", 2, 2000, 16384, 2},
                      AdaptCase{"exactly 1000 ms: no change even when full", 2, 1000, 16384, 2},
                      AdaptCase{"999 ms with exactly half the window: no change", 2, 999, 8192, 2},
                      AdaptCase{"999 ms with one byte over half grows", 2, 999, 8193, 3},
                      AdaptCase{"fast reply of a small message: no change", 4, 10, 100, 4},
                      AdaptCase{"fast full batch at the largest window stays", 6, 5, 65536, 6},
                      AdaptCase{"fast reply at index 5 grows to the top", 5, 0, 49152, 6},
                      AdaptCase{"items beyond 4 GiB count whole", 1, 1, 0x100000000ull, 2},
                      AdaptCase{"a slow reply at the top shrinks", 6, 60000, 0, 5},
                      AdaptCase{"an index past the table is taken as the top", 9, 1500, 0, 6}));

struct FitCase {
    const char* what;
    uint32_t inFlightBytes;
    uint32_t itemLength;
    uint32_t windowSize;
    bool fits;
};

// Listed by its case, not by its bytes.
void PrintTo(const FitCase& c, std::ostream* out) {
    *out << c.what;
}

class WindowFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(WindowFit, AdmitsWithinTheWindowOnly) {
    const FitCase& c = GetParam();
    EXPECT_EQ(packetFitsWindow(c.inFlightBytes, c.itemLength, c.windowSize), c.fits) << c.what;
}

// With nothing in flight any length is admitted, since a packet larger than the window could
// otherwise never be sent. In the other cases the sum must not exceed the window: 16000 + 384 is
// 16384 and fits. The last three cases guard against 32-bit overflow: 100 + 0xFFFFFFF0 wraps to
// 84, and 0xFFFFFF00 + 0x200 wraps to 256, both of which would look small enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowFit,
    ::testing::Values(
        FitCase{"a packet larger than the window is admitted alone", 0, 100000, 16384, true},
        FitCase{"the largest packet is admitted alone", 0, UINT32_MAX, 8192, true},
        FitCase{"exactly filling the window", 16000, 384, 16384, true},
        FitCase{"one byte over", 16000, 385, 16384, false},
        FitCase{"an empty item into a full window", 16384, 0, 16384, true},
        FitCase{"a batch already over the window takes nothing", 20000, 0, 16384, false},
        FitCase{"a sum that would wrap to 84 is not small", 100, 0xFFFFFFF0u, 65536, false},
        FitCase{"a sum that would wrap to 0 is not small", 1, UINT32_MAX, 65536, false},
        FitCase{"a batch near 2^32 takes nothing more", 0xFFFFFF00u, 0x200, 65536, false}));

struct RoomCase {
    const char* what;
    bool pending;
    uint32_t sequence;
    uint32_t count;
    uint32_t number;
    bool room;
};

// Listed by its case, not by its bytes.
void PrintTo(const RoomCase& c, std::ostream* out) {
    *out << c.what;
}

class BatchRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(BatchRoom, HoldsUpTo32ConsecutivePackets) {
    const RoomCase& c = GetParam();
    EXPECT_EQ(batchHasRoom(c.pending, c.sequence, c.count, c.number), c.room) << c.what;
}

// A pending batch takes a packet when it holds fewer than 32 items and the number equals sequence
// + count. A batch from 5 with one item expects 6, so 7 is refused. The addition wraps with the
// sequence numbers: 0xFFFFFFFE + 2 gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchRoom,
    ::testing::Values(RoomCase{"no batch", false, 0, 0, 77, true},
                      RoomCase{"a batch of one", true, 3, 1, 4, true},
                      RoomCase{"31 items take the 32nd", true, 3, 31, 34, true},
                      RoomCase{"32 items are full", true, 3, 32, 35, false},
                      RoomCase{"a number taken by a keep-alive in between", true, 5, 1, 7, false},
                      RoomCase{"numbers continue across 2^32", true, 0xFFFFFFFEu, 2, 0, true}));

}  // namespace
}  // namespace zv::transport
