// The codec's defined vectors: exact code streams, the table entries and
// their slots, the first widening, the reset of a full table, and the
// behaviour at an output area that is one byte too small.
#include <gtest/gtest.h>

#include <vector>

#include "compression/compressed_packet.h"
#include "compression/lzw_codec.h"
#include "tests/compression/lzw_reference_encoder.h"
#include "tests/compression/lzw_test_support.h"

namespace zv::compression {
namespace {

using testing::bytesOf;
using testing::CallResult;
using testing::decodeWith;
using testing::encodeWith;
using testing::PacketMaker;
using testing::unpackCodes;
using testing::WideCode;

using Bytes = std::vector<uint8_t>;

// A fresh encoder and decoder, as after loading the library.
class LzwPair : public ::testing::Test {
  protected:
    // Encodes with ample room, checks that nothing past the stream was
    // written, and returns the stream.
    Bytes compress(const Bytes& input) {
        // Each input byte gives at most one data code of at most 15 bits, so two bytes per input
        // byte are enough; the other 16 leave room for control codes and give an empty input an
        // area.
        CallResult r = encodeWith(encoder, input, 16 + 2 * static_cast<uint32_t>(input.size()));
        EXPECT_EQ(r.result, LZW_OK);
        // EXPECT_EQ does not stop the test. After a failure length may still be kNoLength, and
        // written() would then build its range far past the end of the area.
        if (r.result != LZW_OK) {
            return {};
        }
        for (size_t i = r.length; i < r.area.size(); ++i) {
            EXPECT_EQ(r.area[i], CallResult::kDirt)
                << "byte " << i << " past the stream was touched";
        }
        return r.written();
    }

    // The capacity is the caller's, mostly the exact plain length, so a decoder that needs even
    // one spare byte fails here.
    Bytes expand(const Bytes& stream, uint32_t capacity) {
        CallResult r = decodeWith(decoder, stream, capacity);
        EXPECT_EQ(r.result, LZW_OK);
        return r.result == LZW_OK ? r.written() : Bytes{};
    }

    // The encoder's entry (prefix, c): its code, or -1 when absent.
    int encoderEntry(uint32_t prefix, uint8_t c) {
        // The member hides the free function of the same name, so the call must be qualified.
        return testing::encoderEntry(encoder, prefix, c);
    }

    // A decoder entry sits at the index of its own code, so no search is needed: slots holds the
    // prefix and suffixes, at the same index, the last byte.
    void expectDecoderEntry(uint32_t code, uint32_t prefix, uint8_t c) {
        EXPECT_EQ(decoder.slots[code].prefix, prefix) << "entry " << code;
        EXPECT_EQ(decoder.suffixes[code], c) << "entry " << code;
    }

    // Both tables live on from packet to packet. The decoder follows the encoder only if it gets
    // every stream, in the order in which they were made.
    LzwCodec encoder;
    LzwCodec decoder;
};

// Codes 256 to 258 are control codes, so the first free code is 259; 511 is the largest code that
// 9 bits hold. The tables stay null until the codec is first used.
TEST_F(LzwPair, StartsInLoadState) {
    for (const LzwCodec* c : {&encoder, &decoder}) {
        EXPECT_EQ(c->nextCode, 259u);
        EXPECT_EQ(c->codeWidth, 9u);
        EXPECT_EQ(c->growthLimit, 511u);
        EXPECT_EQ(c->tablesReady, 0u);
        EXPECT_EQ(c->pairCodes, nullptr);
        EXPECT_EQ(c->indexKeys, nullptr);
        EXPECT_EQ(c->indexCodes, nullptr);
        EXPECT_EQ(c->slots, nullptr);
        EXPECT_EQ(c->suffixes, nullptr);
        EXPECT_EQ(c->stringStack, nullptr);
        EXPECT_EQ(c->stringTails, nullptr);
        EXPECT_EQ(c->stringLinks, nullptr);
    }
}

TEST_F(LzwPair, AbababaFirstPacketGivesExactStreamEntriesAndSlots) {
    const Bytes input = bytesOf("ABABABA");
    // The codes are A = 65, B = 66, AB = 259, ABA = 261 and the end code 256. Five codes of 9 bits
    // make 45 bits, so the sixth byte ends in three zero bits.
    EXPECT_EQ(compress(input), (Bytes{0x20, 0x90, 0xA0, 0x70, 0x58, 0x00}));
    EXPECT_EQ(encoder.nextCode, 262u);

    // The entries, and where the first way of writing the encoder keeps them.
    testing::ReferenceLzwEncoder reference;
    CallResult r = encodeWith(reference, input, 32);
    ASSERT_EQ(r.result, LZW_OK);
    EXPECT_EQ(r.written(), (Bytes{0x20, 0x90, 0xA0, 0x70, 0x58, 0x00}));
    const struct {
        uint32_t slot, code, prefix;
        uint8_t c;
    } entries[] = {{8513, 259, 65, 'B'}, {8386, 260, 66, 'A'}, {8579, 261, 259, 'A'}};
    // The expected slots agree with (c << 7) ^ prefix: for 'B' after 65 that is 8448 ^ 65 = 8513.
    // The codec itself is asked only for the code, as its index is laid out differently from the
    // reference's slots.
    for (const auto& e : entries) {
        EXPECT_EQ(encoderEntry(e.prefix, e.c), static_cast<int>(e.code)) << "entry " << e.code;
        EXPECT_EQ(reference.slots[e.slot].code, e.code) << "slot " << e.slot;
        EXPECT_EQ(reference.slots[e.slot].prefix, e.prefix) << "slot " << e.slot;
        EXPECT_EQ(reference.suffixes[e.slot], e.c) << "slot " << e.slot;
    }
    // "BB" does not occur in the input, so a lookup of it has to miss.
    EXPECT_EQ(encoderEntry(66, 'B'), -1);

    // The stream is spelled out rather than taken from compress(), so the decoder is checked
    // independently of the encoder. When 261 arrives its entry does not exist yet: it is the
    // previous string AB plus that string's own first byte, ABA.
    EXPECT_EQ(expand(Bytes{0x20, 0x90, 0xA0, 0x70, 0x58, 0x00}, 7), input);
    EXPECT_EQ(decoder.nextCode, 262u);
    expectDecoderEntry(259, 65, 'B');
    expectDecoderEntry(260, 66, 'A');
    expectDecoderEntry(261, 259, 'A');  // the code that was not yet in the table
}

TEST_F(LzwPair, AbababaSecondPacketStartsWithKnownEntry) {
    const Bytes input = bytesOf("ABABABA");
    // The decoder has to read the first packet as well, since the second stream refers to entries
    // 260 and 261 made there.
    ASSERT_EQ(expand(compress(input), 7), input);

    const Bytes second = compress(input);
    EXPECT_EQ(second, (Bytes{0x82, 0xC1, 0x20, 0x90, 0x00}));
    // The packet splits into ABA, BA, BA and the end code. Each data code but the last adds its
    // string plus the next byte, here 'B' both times, which gives 262 and 263. Nothing links the
    // first code to the previous packet.
    EXPECT_EQ(unpackCodes(second, 9),
              (std::vector<WideCode>{{261, 9}, {260, 9}, {260, 9}, {256, 9}}));
    EXPECT_EQ(encoderEntry(261, 'B'), 262);
    EXPECT_EQ(encoderEntry(260, 'B'), 263);
    EXPECT_EQ(encoder.nextCode, 264u);

    EXPECT_EQ(expand(second, 7), input);
    EXPECT_EQ(decoder.nextCode, 264u);
    expectDecoderEntry(262, 261, 'B');
    expectDecoderEntry(263, 260, 'B');
}

TEST_F(LzwPair, AbababaAsCompressedPacket) {
    const Bytes input = bytesOf("ABABABA");
    Bytes item(COMPRESSED_PACKET_HEADER + 12280, 0xEE);
    uint32_t length = 0;
    // The stream is written straight behind the 8 header bytes. The header can follow afterwards
    // because it holds the plain length, 7, and not the length of the stream.
    ASSERT_EQ(encoder.encode(input.data(), 7, item.data() + 8, 12280, &length), LZW_OK);
    writeCompressedPacketHeader(item.data(), 7);
    item.resize(COMPRESSED_PACKET_HEADER + length);
    EXPECT_EQ(item, (Bytes{0x00, 0x00, 0xFF, 0xFF, 0x07, 0x00, 0x00, 0x00, 0x20, 0x90, 0xA0, 0x70,
                           0x58, 0x00}));
    ASSERT_TRUE(isCompressedPacket(item.data(), static_cast<uint32_t>(item.size())));
    EXPECT_EQ(compressedPacketLength(item.data()), 7u);
}

TEST_F(LzwPair, EmptyInputIsTwoEndCodes) {
    // Two 9-bit codes 256 are 18 bits, hence three bytes. The decoder is done at the first one, so
    // it succeeds even with a capacity of 0 and stores a length of 0.
    EXPECT_EQ(compress({}), (Bytes{0x80, 0x40, 0x00}));
    EXPECT_EQ(encoder.nextCode, 259u);
    CallResult r = decodeWith(decoder, Bytes{0x80, 0x40, 0x00}, 0);
    EXPECT_EQ(r.result, LZW_OK);
    EXPECT_EQ(r.length, 0u);
    EXPECT_EQ(decoder.nextCode, 259u);
}

TEST_F(LzwPair, OneByteInput) {
    // 'Z' is 90, written as 001011010 and followed by 256. An entry needs a code and the byte
    // after it, so a single byte adds none.
    EXPECT_EQ(compress(bytesOf("Z")), (Bytes{0x2D, 0x40, 0x00}));
    EXPECT_EQ(expand(Bytes{0x2D, 0x40, 0x00}, 1), bytesOf("Z"));
    EXPECT_EQ(encoder.nextCode, 259u);
    EXPECT_EQ(decoder.nextCode, 259u);
}

TEST(LzwSlotSearch, FollowsTheProbeSequence) {
    // A code of 0xFFFF marks a slot as free. The search returns either the slot that holds the
    // pair or the first free one on its path.
    std::vector<LzwSlot> slots(LZW_TABLE_SLOTS, LzwSlot{0xFFFF, 0xFFFF});
    std::vector<uint8_t> suffixes(LZW_TABLE_SLOTS, 0);
    auto occupy = [&](uint32_t slot, uint16_t code, uint16_t prefix, uint8_t c) {
        slots[slot] = LzwSlot{code, prefix};
        suffixes[slot] = c;
    };
    EXPECT_EQ(testing::referenceFindSlot(slots.data(), suffixes.data(), 65, 66), 8513u);
    // (193, 67) starts at the same slot as (65, 66), which makes it the colliding pair for the
    // steps below.
    EXPECT_EQ(testing::referenceFindSlot(slots.data(), suffixes.data(), 193, 67), 8513u);

    occupy(8513, 259, 65, 66);
    EXPECT_EQ(testing::referenceFindSlot(slots.data(), suffixes.data(), 65, 66), 8513u);
    EXPECT_EQ(testing::referenceFindSlot(slots.data(), suffixes.data(), 193, 67), 17860u);
    // Unrelated entries block the path one slot at a time. Each step adds 9347: 8513, 17860,
    // 27207, and then 36554, which wraps around by 35023 to 1531.
    occupy(17860, 300, 1, 2);
    EXPECT_EQ(testing::referenceFindSlot(slots.data(), suffixes.data(), 193, 67), 27207u);
    occupy(27207, 301, 3, 4);
    EXPECT_EQ(testing::referenceFindSlot(slots.data(), suffixes.data(), 193, 67), 1531u);

    // A matching slot further along is found although the probe passes slots
    // taken by other entries.
    occupy(1531, 302, 193, 67);
    EXPECT_EQ(testing::referenceFindSlot(slots.data(), suffixes.data(), 193, 67), 1531u);
    // Same prefix, other byte: not a match.
    EXPECT_NE(testing::referenceFindSlot(slots.data(), suffixes.data(), 65, 67), 8513u);
}

// Bytes whose neighbouring pairs are all different, so that every code of the
// stream is a literal and every code but the last adds one entry.
Bytes distinctPairs(size_t n) {
    Bytes out;
    for (size_t k = 0; k < n; ++k) {
        // The bytes run 0 to 255 and then 0, 2, 4 and so on, so the steps differ between the two
        // parts. Beyond 385 bytes the value wraps to 0 again and the pair (0, 2) would repeat.
        out.push_back(k < 256 ? static_cast<uint8_t>(k) : static_cast<uint8_t>(2 * (k - 256)));
    }
    return out;
}

TEST_F(LzwPair, FirstWideningFollowsEntry511) {
    const Bytes input = distinctPairs(300);
    const Bytes stream = compress(input);
    const std::vector<WideCode> codes = unpackCodes(stream, 9);
    // Codes 0 to 252 create the entries 259 to 511; the 254th code widens.
    ASSERT_GT(codes.size(), 255u);
    for (size_t j = 0; j < 253; ++j) {
        ASSERT_EQ(codes[j].code, input[j]) << "code " << j;
        ASSERT_EQ(codes[j].width, 9u) << "code " << j;
    }
    // The widening code itself still has the old width; only the code after it has 10 bits. It
    // stands between two literals, so from here on the data codes lie one place behind their input
    // bytes.
    EXPECT_EQ(codes[253].code, LZW_WIDEN);
    EXPECT_EQ(codes[253].width, 9u);
    EXPECT_EQ(codes[254].code, input[253]);
    EXPECT_EQ(codes[254].width, 10u);
    EXPECT_EQ(encoder.codeWidth, 10u);
    EXPECT_EQ(encoder.growthLimit, 1023u);

    EXPECT_EQ(expand(stream, 300), input);
    EXPECT_EQ(decoder.codeWidth, 10u);
    EXPECT_EQ(decoder.nextCode, encoder.nextCode);
}

TEST_F(LzwPair, WidensUpTo15BitsThenResetsTo9) {
    // Random bytes seldom repeat a known string, so nearly every byte adds an entry and the table
    // fills within a few packets.
    PacketMaker maker(3);
    uint32_t widenings = 0;
    bool resetSeen = false;
    for (int packet = 0; packet < 40 && !resetSeen; ++packet) {
        // Read before compress(), which may change it: a stream starts in the width the previous
        // packet ended with.
        const uint32_t startWidth = encoder.codeWidth;
        const Bytes input = maker.randomBytes(4096);
        const Bytes stream = compress(input);
        const std::vector<WideCode> codes = unpackCodes(stream, startWidth);
        for (size_t j = 0; j < codes.size(); ++j) {
            // Counting stops at the reset because the same packet can widen again afterwards,
            // starting from 9 bits.
            if (codes[j].code == LZW_WIDEN && !resetSeen) {
                ++widenings;
                // The first widening is written in 9 bits (8 + 1) and the sixth in 14 (8 + 6).
                EXPECT_EQ(codes[j].width, 8u + widenings);
            } else if (codes[j].code == LZW_RESET) {
                resetSeen = true;
                EXPECT_EQ(codes[j].width, 15u);
                ASSERT_LT(j + 1, codes.size());
                EXPECT_EQ(codes[j + 1].width, 9u);
                EXPECT_LT(codes[j + 1].code, 256u) << "the code after a reset is a literal";
            }
        }
        EXPECT_EQ(expand(stream, 4096), input) << "packet " << packet;
        EXPECT_EQ(decoder.nextCode, encoder.nextCode) << "packet " << packet;
        EXPECT_EQ(decoder.codeWidth, encoder.codeWidth) << "packet " << packet;
    }
    ASSERT_TRUE(resetSeen);
    EXPECT_EQ(widenings, 6u);  // 9 -> 10 -> ... -> 15 before the reset
    // The loop ends with the packet that held the reset. Its 4096 bytes can add fewer than 4096
    // entries after it, counted from 259.
    EXPECT_LT(encoder.nextCode, 4096u + 259u);
    EXPECT_EQ(encoder.codeWidth, decoder.codeWidth);
}

struct ShortCase {
    const char* name;
    Bytes input;
};

// Listed by its case name, not by its bytes.
void PrintTo(const ShortCase& c, std::ostream* out) {
    *out << c.name;
}

// One fixture under two suite names. Googletest keeps parameter lists by suite name, so the
// encoder and the decoder tests can run on different inputs.
class LzwShortOutput : public ::testing::TestWithParam<ShortCase> {};
using LzwShortExpansion = LzwShortOutput;

// Repetitive text builds long strings, then random bytes force short codes. The fixed seed gives
// both suites the same sample.
Bytes mixedSample() {
    PacketMaker maker(9);
    Bytes out = maker.terminalScreen(700);
    const Bytes tail = maker.randomBytes(300);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

TEST_P(LzwShortOutput, EncoderOneByteShortFailsWithoutLength) {
    const Bytes& input = GetParam().input;
    LzwCodec measure;
    const CallResult full = encodeWith(measure, input, 4 * static_cast<uint32_t>(input.size()) + 8);
    ASSERT_EQ(full.result, LZW_OK);
    // Keeps full.length - 1 below from wrapping around; even the empty input gives three bytes.
    ASSERT_GT(full.length, 0u);

    LzwCodec exact;
    const CallResult fits = encodeWith(exact, input, full.length);
    ASSERT_EQ(fits.result, LZW_OK);
    EXPECT_EQ(fits.written(), full.written());

    // Each run needs a new codec, because a used one knows the strings already and would give a
    // different, shorter stream.
    LzwCodec shortOne;
    const CallResult tooSmall = encodeWith(shortOne, input, full.length - 1);
    EXPECT_EQ(tooSmall.result, LZW_OUTPUT_TOO_SMALL);
    EXPECT_EQ(tooSmall.length, CallResult::kNoLength);
    // Only the end code was left out: every entry and widening stays.
    EXPECT_EQ(shortOne.nextCode, measure.nextCode);
    EXPECT_EQ(shortOne.codeWidth, measure.codeWidth);
    // What fitted is there, as the stream's beginning.
    const size_t kept = full.length >= 3 ? full.length - 3 : 0;
    // An end code of up to 15 bits that starts inside a byte can touch three bytes, so the last
    // three are left out. For ABABABA the first three of six are compared.
    EXPECT_EQ(Bytes(tooSmall.area.begin(), tooSmall.area.begin() + kept),
              Bytes(full.area.begin(), full.area.begin() + kept));
}

TEST_P(LzwShortExpansion, DecoderOneByteShortFailsWithoutLength) {
    const Bytes& input = GetParam().input;
    LzwCodec encoder;
    const CallResult stream =
        encodeWith(encoder, input, 4 * static_cast<uint32_t>(input.size()) + 8);
    ASSERT_EQ(stream.result, LZW_OK);

    LzwCodec exact;
    const CallResult fits =
        decodeWith(exact, stream.written(), static_cast<uint32_t>(input.size()));
    ASSERT_EQ(fits.result, LZW_OK);
    EXPECT_EQ(fits.written(), input);

    LzwCodec shortOne;
    const CallResult tooSmall =
        decodeWith(shortOne, stream.written(), static_cast<uint32_t>(input.size()) - 1);
    // ABABABA with room for 6 shows it: A, B and AB fill four bytes, and ABA does not fit into the
    // remaining two, which keep their filling.
    EXPECT_EQ(tooSmall.result, LZW_OUTPUT_TOO_SMALL);
    EXPECT_EQ(tooSmall.length, CallResult::kNoLength);
    // Every byte written is the packet's; the code that did not fit wrote none.
    size_t written = 0;
    // Finds where the decoder stopped by comparing with the input; everything from there on must
    // be untouched.
    while (written < tooSmall.area.size() && tooSmall.area[written] == input[written]) {
        ++written;
    }
    for (size_t i = written; i < tooSmall.area.size(); ++i) {
        EXPECT_EQ(tooSmall.area[i], CallResult::kDirt) << "byte " << i;
    }
}

auto shortCaseName = [](const auto& info) { return info.param.name; };

// Abababa and Run both use a code before the decoder has its entry; in Run each new code is one
// 'x' longer than the last.
INSTANTIATE_TEST_SUITE_P(Inputs, LzwShortOutput,
                         ::testing::Values(ShortCase{"Empty", {}},
                                           ShortCase{"OneByte", bytesOf("Z")},
                                           ShortCase{"Abababa", bytesOf("ABABABA")},
                                           ShortCase{"Run", Bytes(5000, 'x')},
                                           ShortCase{"Mixed", mixedSample()}),
                         shortCaseName);

// An empty packet needs no output, so it cannot be one byte short.
INSTANTIATE_TEST_SUITE_P(Inputs, LzwShortExpansion,
                         ::testing::Values(ShortCase{"OneByte", bytesOf("Z")},
                                           ShortCase{"Abababa", bytesOf("ABABABA")},
                                           ShortCase{"Run", Bytes(5000, 'x')},
                                           ShortCase{"Mixed", mixedSample()}),
                         shortCaseName);

TEST_F(LzwPair, ReleaseReturnsToLoadState) {
    const Bytes input = bytesOf("ABABABA");
    ASSERT_EQ(expand(compress(input), 7), input);
    // The second round takes nextCode to 264, so the return to 259 can be seen.
    ASSERT_EQ(expand(compress(input), 7), input);
    encoder.release();
    decoder.release();
    for (const LzwCodec* c : {&encoder, &decoder}) {
        EXPECT_EQ(c->tablesReady, 0u);
        EXPECT_EQ(c->pairCodes, nullptr);
        EXPECT_EQ(c->indexKeys, nullptr);
        EXPECT_EQ(c->indexCodes, nullptr);
        EXPECT_EQ(c->slots, nullptr);
        EXPECT_EQ(c->suffixes, nullptr);
        EXPECT_EQ(c->stringStack, nullptr);
        EXPECT_EQ(c->stringTails, nullptr);
        EXPECT_EQ(c->stringLinks, nullptr);
        EXPECT_EQ(c->nextCode, 259u);
        EXPECT_EQ(c->codeWidth, 9u);
    }
    // A leftover entry would show here, as the stream would then begin with a known string instead
    // of the literal A.
    EXPECT_EQ(compress(input), (Bytes{0x20, 0x90, 0xA0, 0x70, 0x58, 0x00}));
    EXPECT_EQ(expand(Bytes{0x20, 0x90, 0xA0, 0x70, 0x58, 0x00}, 7), input);
}

TEST_F(LzwPair, RestartReturnsToLoadStateKeepingTables) {
    PacketMaker maker(21);
    for (int i = 0; i < 30; ++i) {  // through widenings and a reset
        const Bytes input = maker.mixed(4000);
        ASSERT_EQ(expand(compress(input), static_cast<uint32_t>(input.size())), input);
    }
    // Makes sure that the restart has a width to bring back to 9.
    ASSERT_GT(encoder.codeWidth, 9u);
    encoder.restart();
    decoder.restart();
    for (const LzwCodec* c : {&encoder, &decoder}) {
        // Unlike release(), restart() keeps the tables allocated and ready, so the entries have to
        // be emptied in place.
        EXPECT_EQ(c->tablesReady, 1u);
        EXPECT_EQ(c->nextCode, 259u);
        EXPECT_EQ(c->codeWidth, 9u);
        EXPECT_EQ(c->growthLimit, 511u);
    }
    EXPECT_NE(encoder.pairCodes, nullptr);
    EXPECT_NE(decoder.stringLinks, nullptr);
    EXPECT_TRUE(testing::encoderEntries(encoder).empty());
    // The first packet's stream and entries, as on a fresh pair.
    const Bytes input = bytesOf("ABABABA");
    EXPECT_EQ(compress(input), (Bytes{0x20, 0x90, 0xA0, 0x70, 0x58, 0x00}));
    EXPECT_EQ(encoderEntry(65, 'B'), 259);
    EXPECT_EQ(encoderEntry(259, 'A'), 261);
    EXPECT_EQ(expand(Bytes{0x20, 0x90, 0xA0, 0x70, 0x58, 0x00}, 7), input);
    expectDecoderEntry(261, 259, 'A');
}

struct HeaderCase {
    const char* name;
    Bytes item;
    bool compressed;
};

// Listed by its case name, not by its bytes.
void PrintTo(const HeaderCase& c, std::ostream* out) {
    *out << c.name;
}

class CompressedPacketHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(CompressedPacketHeader, RecognisesMarker) {
    const HeaderCase& tc = GetParam();
    Bytes item(tc.item);
    EXPECT_EQ(isCompressedPacket(item.data(), static_cast<uint32_t>(item.size())), tc.compressed);
}

// SevenBytes has the right marker but is one byte short of a header. BigEndianMarker has the
// marker's halves swapped.
INSTANTIATE_TEST_SUITE_P(
    Items, CompressedPacketHeader,
    ::testing::Values(HeaderCase{"MarkerAndLength", {0, 0, 0xFF, 0xFF, 7, 0, 0, 0}, true},
                      HeaderCase{
                          "MarkerAndStream", {0, 0, 0xFF, 0xFF, 1, 0, 0, 0, 0x2D, 0x40, 0}, true},
                      HeaderCase{"SevenBytes", {0, 0, 0xFF, 0xFF, 7, 0, 0}, false},
                      HeaderCase{"BigEndianMarker", {0xFF, 0xFF, 0, 0, 7, 0, 0, 0}, false},
                      HeaderCase{"PlainPacket", {8, 0, 'a', 'b', 'c', '$', 0, 0}, false}),
    [](const auto& info) { return info.param.name; });

TEST(CompressedPacketHeaderLength, RoundTripsLittleEndian) {
    // The filling shows that all eight bytes get written, and four different length bytes reveal
    // any wrong order.
    Bytes header(8, 0xEE);
    writeCompressedPacketHeader(header.data(), 0x01020304u);
    EXPECT_EQ(header, (Bytes{0x00, 0x00, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(compressedPacketLength(header.data()), 0x01020304u);
}

}  // namespace
}  // namespace zv::compression
