// The compression step: which packets are compressed, the CompressedPacket
// form, the continuing code stream, and the packets that must not reach the
// encoder at all.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compression/compressed_packet.h"
#include "compression/lzw_codec.h"
#include "tests/transport_send/send_fixture.h"
#include "transport/compress_packet.h"

namespace zv::transport {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::markedPacket;

// Keeps the length bytes and the $ at index 5 that markedPacket writes and fills the rest from
// index 6 with noise, so the packet can still qualify for compression but hardly shrinks. The same
// seed gives the same bytes on every run.
Bytes randomPacket(size_t length, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes packet = markedPacket(length);
    for (size_t i = 6; i < length; ++i) {
        packet[i] = static_cast<uint8_t>(random());
    }
    return packet;
}

// Holds for an encoder that has set up no tables and added no dictionary entry, so it tells
// whether a new state has compressed anything yet. The caller holds sendLock.
bool encoderUntouched(TransportState& state) ZV_REQUIRES(state.sendLock) {
    return state.encoder.tablesReady == 0 && state.encoder.nextCode == compression::LZW_FIRST_ENTRY;
}

class CompressPacketTest : public ::testing::Test {
  protected:
    // The item only points at bytes: at `packet` when it goes plain, at the state's own area when
    // compressed. So the packet must outlive the item, and a compressed item must be used before
    // the next compression writes over the area.
    PacketItem compress(const Bytes& packet) {
        platform::MutexLock hold(state_->sendLock);
        return compressPacket(*state_, packet.data(), static_cast<uint32_t>(packet.size()));
    }
    bool untouched() {
        platform::MutexLock hold(state_->sendLock);
        return encoderUntouched(*state_);
    }
    // Expands an item with the partner's decoder.
    Bytes expand(const PacketItem& item) {
        EXPECT_TRUE(compression::isCompressedPacket(item.data, item.length));
        Bytes out(compression::compressedPacketLength(item.data));
        uint32_t outLength = 0;
        EXPECT_EQ(decoder_.decode(item.data + compression::COMPRESSED_PACKET_HEADER,
                                  item.length - compression::COMPRESSED_PACKET_HEADER, out.data(),
                                  static_cast<uint32_t>(out.size()), &outLength),
                  compression::LZW_OK);
        out.resize(outLength);
        return out;
    }

    std::unique_ptr<TransportState> state_ = std::make_unique<TransportState>();
    // Keeps its dictionary between calls, so each compressed item has to be expanded once and in
    // the order it was made; a skipped or repeated one would put it out of step with the encoder.
    compression::LzwCodec decoder_;
};

struct PlainCase {
    const char* what;
    Bytes packet;
    int32_t compression;
};

// Listed by its case, not by its bytes.
void PrintTo(const PlainCase& c, std::ostream* out) {
    *out << c.what;
}

class PlainPackets : public CompressPacketTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainPackets, GoUnchangedWithoutTouchingTheEncoder) {
    const PlainCase& c = GetParam();
    state_->compression.store(c.compression);
    const PacketItem item = compress(c.packet);
    EXPECT_FALSE(item.compressed) << c.what;
    // Compares the pointers, not the bytes: a plain packet is passed on in place, without a copy.
    EXPECT_EQ(item.data, c.packet.data()) << c.what;
    EXPECT_EQ(item.length, c.packet.size()) << c.what;
    EXPECT_TRUE(untouched()) << c.what;
}

Bytes withByte(Bytes packet, size_t index, uint8_t value) {
    packet[index] = value;
    return packet;
}

// markedPacket(64) starts with 40 00 and has $ at index 5, so it would qualify with the option on
// until a row changes one of these. The 5-byte row claims 6 in its first two bytes but is itself
// too short, and a first u16 of 5 or 0 is below the smallest qualifying 6.
INSTANTIATE_TEST_SUITE_P(
    Conditions, PlainPackets,
    ::testing::Values(
        PlainCase{"compression off", markedPacket(64), 0},
        PlainCase{"5 bytes", Bytes{0x06, 0x00, 'a', 'b', '$'}, 1}, PlainCase{"empty", Bytes{}, 1},
        PlainCase{"first u16 is 05 00", withByte(withByte(markedPacket(64), 0, 5), 1, 0), 1},
        PlainCase{"first u16 is 00 00", withByte(withByte(markedPacket(64), 0, 0), 1, 0), 1},
        PlainCase{"byte 5 is not $", withByte(markedPacket(64), 5, '#'), 1},
        PlainCase{"$ at byte 4 instead", withByte(withByte(markedPacket(64), 5, 'x'), 4, '$'), 1},
        PlainCase{"6523 bytes might not fit the code area", markedPacket(6523), 1},
        PlainCase{"64 KiB might not fit the code area", markedPacket(65536), 1}));

TEST_F(CompressPacketTest, TheBoundAdmitsUpTo6522Bytes) {
    EXPECT_TRUE(compressedFormAlwaysFits(0));
    EXPECT_TRUE(compressedFormAlwaysFits(6522));
    EXPECT_FALSE(compressedFormAlwaysFits(6523));
    // The largest length checks that the bound's arithmetic does not wrap round to a small size
    // that would pass.
    EXPECT_FALSE(compressedFormAlwaysFits(UINT32_MAX));
}

TEST_F(CompressPacketTest, BuildsTheCompressedPacketInTheStatesArea) {
    state_->compression.store(1);
    const Bytes packet = markedPacket(6, 'x');  // 06 00 x x x $: the smallest that qualifies
    const PacketItem item = compress(packet);
    ASSERT_TRUE(item.compressed);
    EXPECT_EQ(item.data, state_->compressedPacket.data());
    // Marker 00 00 FF FF, then the length 6, then the code stream.
    const Bytes header(item.data, item.data + 8);
    EXPECT_EQ(header, (Bytes{0x00, 0x00, 0xFF, 0xFF, 0x06, 0x00, 0x00, 0x00}));
    EXPECT_GT(item.length, 8u);
    EXPECT_EQ(expand(item), packet);
}

TEST_F(CompressPacketTest, PacketsFormOneContinuingStream) {
    state_->compression.store(1);
    // Repeated packets reuse the dictionary, so later ones shrink; each must
    // expand with the one decoder that saw the earlier ones.
    const Bytes text = markedPacket(400, 'q');
    uint32_t firstLength = 0;
    for (int round = 0; round < 5; ++round) {
        const PacketItem item = compress(text);
        ASSERT_TRUE(item.compressed);
        if (round == 0) {
            firstLength = item.length;
        } else {
            EXPECT_LT(item.length, firstLength);
        }
        // Expanded inside the loop, before the next compress writes over the shared area.
        EXPECT_EQ(expand(item), text) << "round " << round;
    }
}

TEST_F(CompressPacketTest, TheLargestQualifyingPacketFitsInAnyState) {
    state_->compression.store(1);
    // Incompressible data at the bound, after the dictionary has filled up
    // with other packets: the code stream still fits the area.
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        // Twelve packets of 6522 bytes put 78264 bytes of noise through one encoder, so the bound
        // is tried at different fill levels of the dictionary.
        const Bytes packet = randomPacket(6522, seed);
        const PacketItem item = compress(packet);
        ASSERT_TRUE(item.compressed) << seed;
        EXPECT_LE(item.length, COMPRESSED_PACKET_SIZE);
        EXPECT_EQ(expand(item), packet) << seed;
    }
}

TEST_F(CompressPacketTest, APacketSentPlainLeavesTheStreamInStep) {
    state_->compression.store(1);
    const Bytes before = markedPacket(300, 'r');
    // 7000 bytes is above the bound of 6522, so this one goes plain although the option is on.
    const Bytes big = randomPacket(7000, 3);
    const Bytes after = markedPacket(300, 'r');
    EXPECT_EQ(expand(compress(before)), before);
    uint32_t nextCode = 0;
    {
        // The lock is held just for the read, since compress takes sendLock itself.
        platform::MutexLock hold(state_->sendLock);
        nextCode = state_->encoder.nextCode;
    }
    const PacketItem plain = compress(big);
    EXPECT_FALSE(plain.compressed);
    {
        platform::MutexLock hold(state_->sendLock);
        EXPECT_EQ(state_->encoder.nextCode, nextCode);
    }
    // The decoder was not shown the plain packet; had the encoder added entries for it, the codes
    // for this one would expand wrongly.
    EXPECT_EQ(expand(compress(after)), after);
}

}  // namespace
}  // namespace zv::transport
