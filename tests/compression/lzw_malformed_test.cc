// Streams that no encoder produces must be rejected with 8002 and must not
// make the decoder read or write outside its tables and the output area
// (the areas are exactly sized, so ASan sees any stray access). Streams that
// are legal, including cut-short ones, must still expand.
#include <gtest/gtest.h>

#include <vector>

#include "compression/lzw_codec.h"
#include "tests/compression/lzw_test_support.h"

namespace zv::compression {
namespace {

using testing::bytesOf;
using testing::CallResult;
using testing::decodeWith;
using testing::encodeWith;
using testing::packCodes;
using testing::WideCode;

using Bytes = std::vector<uint8_t>;
using Codes = std::vector<WideCode>;

// n literals at 9 bits: after the first, each adds one entry.
Codes literals(size_t n) {
    Codes codes;
    for (size_t i = 0; i < n; ++i) {
        codes.push_back({static_cast<uint32_t>('a' + i % 26), 9});
    }
    return codes;
}

Codes withEnd(Codes codes, uint32_t width = 9) {
    codes.push_back({LZW_END, width});
    return codes;
}

Codes widenedTo15(Codes codes) {
    for (uint32_t w = 9; w < 15; ++w) {
        codes.push_back({LZW_WIDEN, w});
    }
    return codes;
}

Codes plus(Codes a, const Codes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes abababaStream() {
    return {0x20, 0x90, 0xA0, 0x70, 0x58, 0x00};
}

struct StreamCase {
    const char* name;
    bool afterAbababa;  // the decoder has expanded ABABABA first (next code 262)
    Bytes stream;
    uint32_t capacity;
    int result;
    Bytes output;  // expected on success
};

// Listed by its case name, not by its bytes.
void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.name;
}

Bytes truncated(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

Bytes appended(Bytes b, const Bytes& tail) {
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

Bytes repeated(const char* s, size_t times) {
    Bytes out;
    for (size_t i = 0; i < times; ++i) {
        const Bytes b = bytesOf(s);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

Bytes literalText(size_t n) {
    Bytes out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(static_cast<uint8_t>('a' + i % 26));
    }
    return out;
}

class LzwDecodeStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LzwDecodeStreams, RejectsOrExpands) {
    const StreamCase& tc = GetParam();
    LzwCodec decoder;
    if (tc.afterAbababa) {
        ASSERT_EQ(decodeWith(decoder, abababaStream(), 7).result, LZW_OK);
    }
    const CallResult r = decodeWith(decoder, tc.stream, tc.capacity);
    ASSERT_EQ(r.result, tc.result);
    if (tc.result == LZW_OK) {
        EXPECT_EQ(r.written(), tc.output);
    } else {
        EXPECT_EQ(r.length, CallResult::kNoLength);
    }
    EXPECT_LE(decoder.nextCode, 32768u);
    EXPECT_LE(decoder.codeWidth, 15u);
}

constexpr int kOk = LZW_OK;
constexpr int kBad = LZW_OUTPUT_TOO_SMALL;

INSTANTIATE_TEST_SUITE_P(
    Malformed, LzwDecodeStreams,
    ::testing::Values(
        StreamCase{"FirstCodeIsUnknownEntry", false, packCodes(withEnd({{259, 9}})), 64, kBad, {}},
        StreamCase{"FirstCodeFarAboveTable", false, packCodes(withEnd({{400, 9}})), 64, kBad, {}},
        StreamCase{
            "FirstCodeIsNextCodeOfPrimedTable", true, packCodes(withEnd({{262, 9}})), 64, kBad, {}},
        StreamCase{
            "CodeAboveNextCode", false, packCodes(withEnd({{65, 9}, {260, 9}})), 64, kBad, {}},
        StreamCase{"CodeAboveNextCodeLater",
                   false,
                   packCodes(withEnd({{65, 9}, {66, 9}, {261, 9}})),
                   64,
                   kBad,
                   {}},
        StreamCase{"CodeFarAboveNextCodeAt15Bits",
                   false,
                   packCodes(withEnd(plus(widenedTo15({{65, 9}}), {{32767, 15}}), 15)),
                   64,
                   kBad,
                   {}},
        StreamCase{"WidenBeforeAnyCode",
                   false,
                   packCodes(withEnd({{257, 9}, {65, 10}}, 10)),
                   64,
                   kBad,
                   {}},
        StreamCase{"WidenPast15Bits",
                   false,
                   packCodes(withEnd(plus(widenedTo15({{65, 9}}), {{LZW_WIDEN, 15}}), 15)),
                   64,
                   kBad,
                   {}},
        StreamCase{"ResetThenEntryCode",
                   false,
                   packCodes(withEnd({{65, 9}, {258, 9}, {300, 9}})),
                   64,
                   kBad,
                   {}},
        StreamCase{"ResetThenWiden",
                   false,
                   packCodes(withEnd({{65, 9}, {258, 9}, {257, 9}})),
                   64,
                   kBad,
                   {}},
        StreamCase{"ResetThenReset", false, packCodes(withEnd({{258, 9}, {258, 9}})), 64, kBad, {}},
        StreamCase{"TableOverfull", false, packCodes(withEnd(literals(32511))), 40000, kBad, {}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Legal, LzwDecodeStreams,
    ::testing::Values(
        StreamCase{"EmptyInput", false, {}, 0, kOk, {}},
        StreamCase{"CodeNotYetInTable", false, packCodes(withEnd({{65, 9}, {259, 9}})), 3, kOk,
                   bytesOf("AAA")},
        StreamCase{"FirstCodeIsKnownEntry", true, packCodes(withEnd({{261, 9}, {260, 9}})), 5, kOk,
                   bytesOf("ABABA")},
        StreamCase{"CutShortEndsLikeEndCode", false, truncated(abababaStream(), 4), 7, kOk,
                   bytesOf("ABAB")},
        StreamCase{"BytesAfterEndAreIgnored", false, appended(abababaStream(), {0xFF, 0xFF, 0xFF}),
                   7, kOk, bytesOf("ABABABA")},
        StreamCase{"NoEndCode", false, packCodes({{65, 9}, {66, 9}}), 2, kOk, bytesOf("AB")},
        StreamCase{"ResetThenEnd", false, packCodes(withEnd({{65, 9}, {258, 9}})), 1, kOk,
                   bytesOf("A")},
        StreamCase{"ResetFirst", false, packCodes(withEnd({{258, 9}, {65, 9}})), 1, kOk,
                   bytesOf("A")},
        // After the reset 66 adds no entry; 259 is then the code not yet in
        // the table: B followed by B.
        StreamCase{"ResetThenLiteralStartsNewTable", false,
                   packCodes(withEnd({{65, 9}, {258, 9}, {66, 9}, {259, 9}})), 4, kOk,
                   bytesOf("ABBB")},
        StreamCase{"WidenedTo15Bits", false,
                   packCodes(withEnd(plus(widenedTo15({{65, 9}}), {{66, 15}, {259, 15}}), 15)), 4,
                   kOk, bytesOf("ABAB")},
        StreamCase{"TableExactlyFull", false, packCodes(withEnd(literals(32510))), 32510, kOk,
                   literalText(32510)},
        StreamCase{"RunOfCodesNotYetInTable", false,
                   packCodes(withEnd({{'x', 9}, {259, 9}, {260, 9}, {261, 9}, {262, 9}})), 15, kOk,
                   repeated("x", 15)}),
    [](const auto& info) { return info.param.name; });

TEST(LzwDecodeTables, SpellingStaysInsideAreasWhateverTablesHold) {
    // The decoder's own entries always link to shorter strings that fit the
    // stack; tables changed behind its back must still not lead it outside
    // its areas. Where the damage is detectable the stream is rejected.
    struct Tamper {
        const char* name;
        uint32_t link;  // new value of stringLinks[300]: length << 16 | code
        bool rejected;
    } const tampers[] = {
        {"ZeroLength", 0u << 16 | 299, true},
        {"LongerThanStack", 40000u << 16 | 299, true},
        {"LongerThanItsLinks", 35015u << 16 | 299, true},  // runs out of pieces
        {"LinkPastTable", 20u << 16 | 0xFFFE, true},
        {"LinkUpwards", 20u << 16 | 301, true},    // 301's link ends after one piece
        {"LinkToItself", 20u << 16 | 300, false},  // bounded by its length: 20 bytes
    };
    for (const Tamper& t : tampers) {
        SCOPED_TRACE(t.name);
        LzwCodec decoder;
        // 44 literals fill the entries 259 to 301.
        ASSERT_EQ(decodeWith(decoder, packCodes(withEnd(literals(44))), 44).result, LZW_OK);
        ASSERT_EQ(decoder.nextCode, 302u);
        decoder.stringLinks[300] = t.link;
        const CallResult r = decodeWith(decoder, packCodes(withEnd({{300, 9}, {65, 9}})), 40000);
        if (t.rejected) {
            EXPECT_EQ(r.result, LZW_OUTPUT_TOO_SMALL);
            EXPECT_EQ(r.length, CallResult::kNoLength);
        } else {
            EXPECT_EQ(r.result, LZW_OK);
            EXPECT_EQ(r.length, 21u);
        }
    }
}

TEST(LzwDecodeOutput, FullOutputStopsBeforeTheCodeThatDoesNotFit) {
    // ABABABA expands as A, B, AB, ABA; with room for 5 bytes the third code
    // fits and the fourth does not, so exactly 4 bytes are written.
    LzwCodec decoder;
    const CallResult r = decodeWith(decoder, abababaStream(), 5);
    EXPECT_EQ(r.result, LZW_OUTPUT_TOO_SMALL);
    EXPECT_EQ(r.length, CallResult::kNoLength);
    EXPECT_EQ(r.area, (Bytes{'A', 'B', 'A', 'B', CallResult::kDirt}));
    // The entries of the codes that fitted stay.
    EXPECT_EQ(decoder.nextCode, 261u);
}

TEST(LzwDecodeOutput, FullOutputBeforeLiteralAfterReset) {
    LzwCodec decoder;
    const CallResult r = decodeWith(decoder, packCodes(withEnd({{65, 9}, {258, 9}, {66, 9}})), 1);
    EXPECT_EQ(r.result, LZW_OUTPUT_TOO_SMALL);
    EXPECT_EQ(r.area, Bytes{'A'});
}

}  // namespace
}  // namespace zv::compression
