// Long series of packets through one encoder and one decoder, as a connection
// carries them: every packet must come back unchanged across many widenings
// and table resets, and the two codecs must stay in step after every packet.
#include <gtest/gtest.h>

#include <vector>

#include "compression/lzw_codec.h"
#include "tests/compression/lzw_test_support.h"

namespace zv::compression {
namespace {

using testing::CallResult;
using testing::decodeWith;
using testing::encodeWith;
using testing::PacketMaker;
using testing::unpackCodes;

using Bytes = std::vector<uint8_t>;

// The code stream room that the send path gives the encoder.
constexpr uint32_t kSendRoom = 12280;

struct SeriesCase {
    const char* name;
    uint64_t seed;
    int packets;
    uint32_t maxLength;
};

// Listed by its case name, not by its bytes.
void PrintTo(const SeriesCase& c, std::ostream* out) {
    *out << c.name;
}

class LzwSeries : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(LzwSeries, EveryPacketComesBackAndCodecsStayInStep) {
    const SeriesCase& tc = GetParam();
    PacketMaker maker(tc.seed);
    LzwCodec encoder;
    LzwCodec decoder;
    uint32_t widenings = 0;
    uint32_t resets = 0;
    uint64_t plainBytes = 0;
    uint64_t codeBytes = 0;
    for (int packet = 0; packet < tc.packets; ++packet) {
        Bytes input;
        if (packet % 97 == 0) {
            input = {};  // an empty packet now and then
        } else if (packet % 89 == 0) {
            input = maker.randomBytes(1);
        } else {
            input = maker.mixed(tc.maxLength);
        }
        const uint64_t bound = LzwCodec::maxEncodedLength(static_cast<uint32_t>(input.size()));
        // Alternately the send path's room (when the bound allows it) and
        // exactly the bound, which must always be enough.
        const uint32_t room =
            (packet % 2 == 0 && bound <= kSendRoom) ? kSendRoom : static_cast<uint32_t>(bound);
        const uint32_t startWidth = encoder.codeWidth;
        const CallResult enc = encodeWith(encoder, input, room);
        ASSERT_EQ(enc.result, LZW_OK) << "packet " << packet << ", " << input.size() << " bytes";
        ASSERT_LE(enc.length, bound);

        for (const auto& c : unpackCodes(enc.written(), startWidth)) {
            widenings += c.code == LZW_WIDEN;
            resets += c.code == LZW_RESET;
        }
        const CallResult dec =
            decodeWith(decoder, enc.written(), static_cast<uint32_t>(input.size()));
        ASSERT_EQ(dec.result, LZW_OK) << "packet " << packet;
        ASSERT_EQ(dec.written(), input) << "packet " << packet;
        ASSERT_EQ(decoder.nextCode, encoder.nextCode) << "packet " << packet;
        ASSERT_EQ(decoder.codeWidth, encoder.codeWidth) << "packet " << packet;
        plainBytes += input.size();
        codeBytes += enc.length;
    }
    // The series must really have gone through the table's whole life many
    // times, or it proves little.
    EXPECT_GE(resets, 5u);
    EXPECT_GE(widenings, 6u * resets);
    RecordProperty("resets", static_cast<int>(resets));
    RecordProperty("ratio_percent", static_cast<int>(100 * codeBytes / plainBytes));
}

INSTANTIATE_TEST_SUITE_P(Mixed, LzwSeries,
                         ::testing::Values(SeriesCase{"SmallPackets", 1, 6000, 600},
                                           SeriesCase{"LargePackets", 2, 1500, 6000},
                                           SeriesCase{"UpToBoundOfSendRoom", 3, 800, 6500}),
                         [](const auto& info) { return info.param.name; });

// Brings a fresh encoder, through real packets, to the point where one more
// entry fills its table (next code 32767), keeping decoder in step.
void fillToLastEntry(LzwCodec& encoder, LzwCodec& decoder) {
    PacketMaker maker(77);
    auto send = [&](const Bytes& input) {
        const CallResult enc = encodeWith(encoder, input, 4096);
        ASSERT_EQ(enc.result, LZW_OK);
        const CallResult dec =
            decodeWith(decoder, enc.written(), static_cast<uint32_t>(input.size()));
        ASSERT_EQ(dec.result, LZW_OK);
        ASSERT_EQ(dec.written(), input);
    };
    while (encoder.nextCode < 32767 - 300) {
        send(maker.randomBytes(256));
    }
    // Two-byte packets add at most one entry each.
    for (uint32_t pair = 0; encoder.nextCode < 32767; ++pair) {
        send({static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair)});
    }
}

TEST(LzwEncoderFailure, CallsWithoutRoomWhileResetIsDueAddNoCodeAbove32767) {
    LzwCodec encoder;
    LzwCodec decoder;
    fillToLastEntry(encoder, decoder);
    ASSERT_EQ(encoder.nextCode, 32767u);
    ASSERT_EQ(encoder.codeWidth, 15u);

    // Packets made of pairs never seen: each call's first code would add an
    // entry. The first call adds the last entry, 32767; the reset it calls for
    // cannot be written, and later calls must not add entries past it.
    PacketMaker maker(78);
    std::vector<Bytes> failed;
    for (int i = 0; i < 200; ++i) {
        const Bytes input = {static_cast<uint8_t>(200 + i % 50), static_cast<uint8_t>(i), 'q'};
        const CallResult enc = encodeWith(encoder, input, 0);
        ASSERT_EQ(enc.result, LZW_OUTPUT_TOO_SMALL);
        EXPECT_EQ(enc.length, CallResult::kNoLength);
        failed.push_back(input);
    }
    EXPECT_EQ(encoder.nextCode, 32768u);
    for (const auto& [pair, code] : testing::encoderEntries(encoder)) {
        ASSERT_LE(code, 32767u) << "entry (" << (pair >> 8) << ", " << (pair & 0xFF) << ")";
    }

    // A packet that begins like one of the failed ones: its first code (an
    // entry from before the failed calls) at 15 bits, then the reset that was
    // due, then a fresh table. The decoder, which saw none of the failed
    // calls, expands it.
    Bytes input = failed[7];
    const Bytes tail = maker.terminalScreen(3000);
    input.insert(input.end(), tail.begin(), tail.end());
    const CallResult enc = encodeWith(encoder, input, 12280);
    ASSERT_EQ(enc.result, LZW_OK);
    const auto codes = unpackCodes(enc.written(), 15);
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes[0].width, 15u);
    EXPECT_LT(codes[0].code, 32767u);
    EXPECT_EQ(codes[1].code, LZW_RESET);
    EXPECT_EQ(codes[2].width, 9u);
    const CallResult dec = decodeWith(decoder, enc.written(), static_cast<uint32_t>(input.size()));
    ASSERT_EQ(dec.result, LZW_OK);
    EXPECT_EQ(dec.written(), input);
    EXPECT_EQ(decoder.nextCode, encoder.nextCode);
}

TEST(LzwEncoderBound, HoldsInEveryWidthForIncompressibleInput) {
    // Random bytes at each width, including right before a reset, where the
    // stream is longest per byte.
    PacketMaker maker(5);
    LzwCodec encoder;
    uint32_t widthsSeen = 0;
    for (int packet = 0; packet < 400; ++packet) {
        const Bytes input = maker.randomBytes(packet % 3 == 0 ? maker.below(8) : 300);
        const uint64_t bound = LzwCodec::maxEncodedLength(static_cast<uint32_t>(input.size()));
        const CallResult enc = encodeWith(encoder, input, static_cast<uint32_t>(bound));
        ASSERT_EQ(enc.result, LZW_OK)
            << "packet " << packet << " at " << encoder.codeWidth << " bits";
        widthsSeen |= 1u << encoder.codeWidth;
    }
    EXPECT_EQ(widthsSeen & 0xFE00u, 0xFE00u) << "every width 9 to 15 was reached";
}

}  // namespace
}  // namespace zv::compression
