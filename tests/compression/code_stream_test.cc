// The bit packing of code streams: the writer must give exactly the bytes of
// the byte rule, on an area that was not cleared, and the reader must give the
// codes back and report the end of the input as the end code.
#include "compression/code_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/compression/lzw_test_support.h"

namespace zv::compression {
namespace {

using testing::PacketMaker;
using testing::WideCode;

struct PackCase {
    const char* name;
    std::vector<WideCode> codes;
    std::vector<uint8_t> bytes;
};

// Listed by its case name, not by its bytes.
void PrintTo(const PackCase& c, std::ostream* out) {
    *out << c.name;
}

class CodeWriterVectors : public ::testing::TestWithParam<PackCase> {};

TEST_P(CodeWriterVectors, WritesExactBytesOverDirtyArea) {
    const PackCase& tc = GetParam();
    std::vector<uint8_t> area(tc.bytes.size() + 6, 0xEE);
    CodeWriter writer(area.data(), static_cast<uint32_t>(area.size()));
    for (const WideCode& c : tc.codes) {
        ASSERT_TRUE(writer.put(c.code, c.width));
    }
    EXPECT_EQ(writer.byteLength(), tc.bytes.size());
    ASSERT_EQ(writer.finish(), tc.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + tc.bytes.size()), tc.bytes);
    for (size_t i = tc.bytes.size(); i < area.size(); ++i) {
        EXPECT_EQ(area[i], 0xEE) << "byte " << i << " past the stream was touched";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CodeWriterVectors,
    ::testing::Values(PackCase{"Abababa",
                               {{65, 9}, {66, 9}, {259, 9}, {261, 9}, {256, 9}},
                               {0x20, 0x90, 0xA0, 0x70, 0x58, 0x00}},
                      PackCase{"EmptyPacket", {{256, 9}, {256, 9}}, {0x80, 0x40, 0x00}},
                      PackCase{"OneByte", {{90, 9}, {256, 9}}, {0x2D, 0x40, 0x00}},
                      PackCase{"AllOnes15", {{0x7FFF, 15}, {0x7FFF, 15}}, {0xFF, 0xFF, 0xFF, 0xFC}},
                      PackCase{"MixedWidths",
                               {{0x1FF, 9}, {0, 10}, {0x3FF, 10}, {0x5555, 15}},
                               {0xFF, 0x80, 0x1F, 0xFD, 0x55, 0x50}}),
    [](const auto& info) { return info.param.name; });

TEST(CodeWriter, MatchesByteRuleForManyWidthsAndOffsets) {
    PacketMaker rng(11);
    for (int round = 0; round < 200; ++round) {
        std::vector<WideCode> codes;
        const uint32_t count = 1 + rng.below(60);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t width = 9 + rng.below(7);
            codes.push_back({rng.below(1u << width), width});
        }
        const std::vector<uint8_t> expected = testing::packCodes(codes);
        std::vector<uint8_t> area(expected.size(), 0x5A);
        CodeWriter writer(area.data(), static_cast<uint32_t>(area.size()));
        for (const WideCode& c : codes) {
            ASSERT_TRUE(writer.put(c.code, c.width));
        }
        ASSERT_EQ(writer.finish(), expected.size());
        ASSERT_EQ(area, expected) << "round " << round;
    }
}

TEST(CodeWriter, RefusesCodeThatPassesCapacityAndKeepsWhatFitted) {
    // 3 bytes hold two 9-bit codes (18 bits) but not a third (27 > 24).
    std::vector<uint8_t> area(3, 0xEE);
    CodeWriter writer(area.data(), 3);
    ASSERT_TRUE(writer.put(256, 9));
    ASSERT_TRUE(writer.put(256, 9));
    EXPECT_FALSE(writer.put(1, 9));
    ASSERT_EQ(writer.finish(), 3u);
    EXPECT_EQ(area, (std::vector<uint8_t>{0x80, 0x40, 0x00}));
    CodeWriter exact(area.data(), 3);
    ASSERT_TRUE(exact.put(256, 9));
    ASSERT_TRUE(exact.put(0x7FFF, 15));  // exactly 24 bits
    EXPECT_FALSE(exact.put(0, 9));
    ASSERT_EQ(exact.finish(), 3u);
    EXPECT_EQ(area, (std::vector<uint8_t>{0x80, 0x7F, 0xFF}));
}

TEST(CodeWriter, ZeroCapacityWritesNothing) {
    uint8_t guard = 0xEE;
    CodeWriter writer(&guard, 0);
    EXPECT_FALSE(writer.put(256, 9));
    EXPECT_EQ(writer.finish(), 0u);
    EXPECT_EQ(guard, 0xEE);
}

TEST(CodeReader, ReadsBackEveryCodeAtEveryOffset) {
    PacketMaker rng(5);
    for (int round = 0; round < 200; ++round) {
        std::vector<WideCode> codes;
        const uint32_t count = 1 + rng.below(40);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t width = 9 + rng.below(7);
            codes.push_back({rng.below(1u << width), width});
        }
        // Exactly sized input, so that the last codes come through the
        // byte-at-a-time path and any read past the end shows under ASan.
        const std::vector<uint8_t> bytes = testing::packCodes(codes);
        std::vector<uint8_t> input(bytes);
        CodeReader reader(input.data(), static_cast<uint32_t>(input.size()));
        for (size_t i = 0; i < codes.size(); ++i) {
            ASSERT_EQ(reader.read(codes[i].width), codes[i].code)
                << "round " << round << " code " << i;
        }
    }
}

struct EndCase {
    const char* name;
    std::vector<uint8_t> input;
    std::vector<uint32_t> widths;    // widths to read in turn
    std::vector<uint32_t> expected;  // codes read
};

// Listed by its case name, not by its bytes.
void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

class CodeReaderEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(CodeReaderEnd, ReportsEndWhenBitsRunOut) {
    const EndCase& tc = GetParam();
    std::vector<uint8_t> input(tc.input);
    CodeReader reader(input.data(), static_cast<uint32_t>(input.size()));
    for (size_t i = 0; i < tc.widths.size(); ++i) {
        EXPECT_EQ(reader.read(tc.widths[i]), tc.expected[i]) << "read " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CodeReaderEnd,
    ::testing::Values(EndCase{"Empty", {}, {9, 15}, {256, 256}},
                      EndCase{"OneByte", {0xFF}, {9}, {256}},
                      // 16 bits: one 9-bit code, then 7 bits left are not a code.
                      EndCase{"TwoBytes", {0xFF, 0xFF}, {9, 9}, {511, 256}},
                      // A narrower code still fits after a wider one did not.
                      EndCase{
                          "NarrowAfterWide", {0x00, 0x20, 0x01}, {10, 15, 14}, {0, 256, 0x2001}},
                      EndCase{"ExactFit", {0x80, 0x40, 0x00}, {9, 9, 9}, {256, 256, 256}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zv::compression
