// The codec's encoder against the encoder written the first way
// (lzw_reference_encoder.h): over long mixed series on one continuing pair,
// through every width and many table resets, with areas now and then too
// small, both must give the same result, the same bytes in the whole area,
// the same state after every call and, at checkpoints, the same table.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "compression/lzw_codec.h"
#include "tests/compression/lzw_reference_encoder.h"
#include "tests/compression/lzw_test_support.h"

namespace zv::compression {
namespace {

using testing::CallResult;
using testing::encoderEntries;
using testing::encodeWith;
using testing::PacketMaker;
using testing::ReferenceLzwEncoder;
using testing::unpackCodes;

using Bytes = std::vector<uint8_t>;

enum class Content { Mixed, Random, Runs, Text };

// One series; the initializers below rely on the field order. name becomes part of the test name,
// so gtest wants it unique and made of letters, digits and underscores.
struct MatchCase {
    const char* name;
    uint64_t seed;
    int packets;
    uint32_t maxLength;
    Content content;
    int tightEvery;  // every n-th call gets a random area up to the bound; 0: never
};

// gtest finds this overload by argument type; without it a failure would show the struct as raw
// bytes.
void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.name;
}

class LzwEncoderMatchesReference : public ::testing::TestWithParam<MatchCase> {};

// The packet number alone decides which packets are empty or one byte long: 0 is empty, 89 has one
// byte, 97 is empty again. The rest depends on the order of draws from maker, so an added or
// dropped draw changes the random data that follows for the same seed.
Bytes makePacket(PacketMaker& maker, const MatchCase& tc, int packet) {
    if (packet % 97 == 0) {
        return {};
    }
    if (packet % 89 == 0) {
        return maker.randomBytes(1);
    }
    const size_t n = maker.below(tc.maxLength + 1);
    switch (tc.content) {
        case Content::Random:
            return maker.randomBytes(n);
        case Content::Runs:
            return maker.runs(n);
        case Content::Text:
            return maker.text(n);
        case Content::Mixed:
            break;
    }
    return maker.mixed(tc.maxLength);
}

// Both encoders get the same packet and the same room, and neither is restarted, so a difference
// in state would carry over into later packets; the asserts stop at the first one.
TEST_P(LzwEncoderMatchesReference, SameStreamsResultsStateAndTable) {
    const MatchCase& tc = GetParam();
    PacketMaker maker(tc.seed);
    LzwCodec encoder;
    ReferenceLzwEncoder reference;
    uint32_t widthsSeen = 0;
    int resets = 0;
    int failures = 0;
    uint64_t plainBytes = 0;
    for (int packet = 0; packet < tc.packets; ++packet) {
        const Bytes input = makePacket(maker, tc, packet);
        plainBytes += input.size();
        const uint64_t bound = LzwCodec::maxEncodedLength(static_cast<uint32_t>(input.size()));
        uint32_t room = static_cast<uint32_t>(bound);
        if (tc.tightEvery != 0 && packet % tc.tightEvery == 0) {
            // Any size from 0 to the bound, so a tight call may still succeed. After a failed one
            // both go on from the state it left, which must agree as well.
            room = maker.below(room + 1);
        }
        // The stream starts at the width the previous call ended with, so this is read before
        // encoding.
        const uint32_t startWidth = reference.codeWidth;
        const CallResult ours = encodeWith(encoder, input, room);
        const CallResult theirs = encodeWith(reference, input, room);
        ASSERT_EQ(ours.result, theirs.result) << "packet " << packet;
        ASSERT_EQ(ours.length, theirs.length) << "packet " << packet;
        // The whole area counts, on failed calls too, so a stray write behind the stream shows up.
        ASSERT_EQ(ours.area, theirs.area)
            << "packet " << packet << ", " << input.size() << " bytes";
        ASSERT_EQ(encoder.nextCode, reference.nextCode) << "packet " << packet;
        ASSERT_EQ(encoder.codeWidth, reference.codeWidth) << "packet " << packet;
        ASSERT_EQ(encoder.growthLimit, reference.growthLimit) << "packet " << packet;
        // Bit n stands for width n, noted after each call; 0xFE00 below is bits 9 to 15.
        widthsSeen |= 1u << encoder.codeWidth;
        if (ours.result == LZW_OK) {
            // A failed call reports no length, so only complete streams are searched for resets.
            for (const auto& c : unpackCodes(ours.written(), startWidth)) {
                resets += c.code == LZW_RESET;
            }
        } else {
            ++failures;
        }
        if (packet % 400 == 0 || packet == tc.packets - 1) {
            ASSERT_EQ(encoderEntries(encoder), encoderEntries(reference)) << "packet " << packet;
        }
    }
    EXPECT_EQ(widthsSeen & 0xFE00u, 0xFE00u) << "every width 9 to 15 was reached";
    // A reset comes only once the entries 259 to 32767 are used up, so two mean at least 65018
    // additions.
    EXPECT_GE(resets, 2);
    RecordProperty("resets", resets);
    RecordProperty("failed_calls", failures);
    RecordProperty("kilobytes", static_cast<int>(plainBytes / 1024));
    if (tc.tightEvery != 0) {
        EXPECT_GT(failures, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Series, LzwEncoderMatchesReference,
    ::testing::Values(MatchCase{"MixedSmall", 11, 8000, 600, Content::Mixed, 0},
                      MatchCase{"MixedLarge", 12, 2000, 6000, Content::Mixed, 0},
                      MatchCase{"MixedTightAreas", 13, 4000, 2000, Content::Mixed, 7},
                      MatchCase{"Random", 14, 1500, 4096, Content::Random, 0},
                      MatchCase{"RandomTightAreas", 15, 1500, 4096, Content::Random, 5},
                      MatchCase{"LongRuns", 16, 3000, 6500, Content::Runs, 0},
                      MatchCase{"Text", 17, 3000, 4096, Content::Text, 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zv::compression
