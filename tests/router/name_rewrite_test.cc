// Rebuilding a buffer with other names keeps everything a reader takes from
// it.
#include <gtest/gtest.h>

#include "messaging/buffer_check.h"
#include "messaging/zvipcd/name_rewrite.h"
#include "tests/router/test_buffer.h"

namespace zv::zvipcd {
namespace {

using routertest::buildBuffer;
using routertest::readBuffer;
using routertest::TestBuffer;

// One case: the buffer to rebuild, and the two names the rebuilt one must carry in place of its
// own.
struct RenameCase {
    const char* label;
    TestBuffer buffer;
    std::string sender;
    std::string addressee;
};

// Listed by its case name, not by its bytes.
void PrintTo(const RenameCase& c, std::ostream* out) {
    *out << c.label;
}

// The parameterised cases run as suite "Cases/RenameTest", so the plain TESTs named RenameTest
// further down form a suite of their own and do not use this fixture.
class RenameTest : public ::testing::TestWithParam<RenameCase> {};

// The items differ in length (3 and 4 bytes) and the correlation id 300 needs more than one byte,
// so mixed-up items or a truncated id would show.
TestBuffer request() {
    TestBuffer b;
    b.kind = 0;
    b.sequenceOrStatus = 5;
    b.correlationId = 300;
    b.sender = "SRC";
    b.addressee = "beta::DST";
    b.items = {{'a', 'b', 'c'}, {1, 0, 0, 0}};
    return b;
}

// A buffer without items whose table offsets are zero: the rebuild has to keep them zero instead
// of computing new ones. The correlation id fills all 32 bits.
TestBuffer echoReply() {
    TestBuffer b;
    b.kind = 3;
    b.correlationId = 0xDEADBEEF;
    b.sender = "DST";
    b.addressee = "alpha::SRC";
    b.zeroTableOffsets = true;
    return b;
}

TestBuffer manyItems() {
    TestBuffer b = request();
    b.kind = 1;
    b.sequenceOrStatus = 55;
    b.reserved = 7;
    b.items.clear();
    // Item lengths run 0, 13, 26 up to 69 * 13 = 897, which makes 31395 bytes of data, with an
    // empty item first.
    for (int i = 0; i < 70; ++i) {
        b.items.push_back(routertest::fillBytes(static_cast<size_t>(i * 13), i));
    }
    return b;
}

TEST_P(RenameTest, EverythingButTheNamesKept) {
    const RenameCase& c = GetParam();
    const std::vector<uint8_t> original = buildBuffer(c.buffer);
    std::vector<uint8_t> out = {0xAA};  // appended after what is there
    ASSERT_TRUE(
        appendRenamed(original.data(), original.size(), c.sender, c.addressee, 1 << 20, &out));
    ASSERT_EQ(out[0], 0xAA);
    const uint8_t* renamed = out.data() + 1;
    const size_t length = out.size() - 1;
    messaging::BufferNames names;
    ASSERT_EQ(messaging::checkBuffer(renamed, length, &names), messaging::BufferFault::kNone);
    EXPECT_EQ(names.sender, c.sender);
    EXPECT_EQ(names.addressee, c.addressee);

    // Only the names are replaced in the expected buffer, so comparing whole buffers also covers
    // fields that are not checked one by one below, such as kind and reserved.
    TestBuffer expected = c.buffer;
    expected.sender = c.sender;
    expected.addressee = c.addressee;
    // Laid out exactly as the builders lay a buffer out.
    EXPECT_EQ(std::vector<uint8_t>(renamed, renamed + length), buildBuffer(expected));
    const TestBuffer back = readBuffer(renamed, length);
    EXPECT_EQ(back.items, c.buffer.items);
    EXPECT_EQ(back.correlationId, c.buffer.correlationId);
    EXPECT_EQ(back.zeroTableOffsets, c.buffer.zeroTableOffsets);
}

// The long sender has 255 + 2 + 100 = 357 characters, so its length does not fit in one byte and
// everything after the names moves far back.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenameTest,
    ::testing::Values(RenameCase{"RequestToPlainNames", request(), "SRC", "DST"},
                      RenameCase{"RequestToQualifiedSender", request(), "ALPHA::SRC", "DST"},
                      RenameCase{"EchoReplyKeepsZeroOffsets", echoReply(), "BETA::DST", "SRC"},
                      RenameCase{"ManyItemsLongerNames", manyItems(),
                                 std::string(255, 's') + "::" + std::string(100, 'n'), "x"}),
    [](const ::testing::TestParamInfo<RenameCase>& info) { return info.param.label; });

// Dropping "beta::" from the addressee saves six bytes, so the result is still two bytes above a
// limit set eight below the original size. A refusal must leave the output as it was.
TEST(RenameTest, ResultOverTheLimitRefused) {
    const std::vector<uint8_t> original = buildBuffer(request());
    std::vector<uint8_t> out;
    EXPECT_FALSE(
        appendRenamed(original.data(), original.size(), "SRC", "DST", original.size() - 8, &out));
    EXPECT_TRUE(out.empty());
}

TEST(RenameTest, NamesPushingTheTableBeyond64KRefused) {
    TestBuffer b = request();
    b.items.assign(16000, std::vector<uint8_t>{});
    const std::vector<uint8_t> original = buildBuffer(b);
    std::vector<uint8_t> out;
    // 32 + names + 4 * 16000 = 64032 + names: over 65535 with 1500 name bytes.
    EXPECT_FALSE(appendRenamed(original.data(), original.size(), std::string(1500, 'x'), "DST",
                               1 << 20, &out));
    // The same 16000 items pass with six name bytes (64032 + 6 = 64038), so it was the names that
    // caused the refusal, not the number of items.
    EXPECT_TRUE(appendRenamed(original.data(), original.size(), "SRC", "DST", 1 << 20, &out));
}

TEST(RenameTest, ItemsAnywhereInTheBufferTakenFromTheirOffsets) {
    // A buffer with a gap between its length table and its item data: the
    // rebuilt one is compact and carries the same items.
    TestBuffer b = request();
    std::vector<uint8_t> original = buildBuffer(b);
    // Bytes 26 and 27 hold the offset of the item data, low byte first.
    const size_t dataOffset = original[26] | original[27] << 8;
    // The four 0x5A bytes belong to no item. A rebuild that took the data to start right after the
    // table would copy them into the first item.
    original.insert(original.begin() + static_cast<ptrdiff_t>(dataOffset), 4, 0x5A);
    // Writing the low byte alone is enough for so small a buffer: the offset goes from 32 + 12 + 8
    // = 52 to 56, and the total length below also stays under 256.
    original[26] = static_cast<uint8_t>(dataOffset + 4);
    original[0] = static_cast<uint8_t>(original.size());
    // The edited buffer must still count as valid, or the rebuild would be tested on input it need
    // not accept.
    ASSERT_EQ(messaging::checkBuffer(original.data(), original.size(), nullptr),
              messaging::BufferFault::kNone);
    std::vector<uint8_t> out;
    ASSERT_TRUE(appendRenamed(original.data(), original.size(), "SRC", "DST", 1 << 20, &out));
    TestBuffer expected = b;
    expected.addressee = "DST";
    EXPECT_EQ(out, buildBuffer(expected));
}

}  // namespace
}  // namespace zv::zvipcd
