/*
 * Picks the form a packet is sent in: the caller's own bytes, or an encoded form in the state's
 * shared area. The tests that leave the encoder alone come first and encoding comes last. The
 * returned item only points at one of the two buffers and owns neither.
 */
#include "transport/compress_packet.h"

#include "compression/compressed_packet.h"

namespace zv::transport {

bool packetIsCompressible(const uint8_t* packet, uint32_t length) {
    if (length < COMPRESSIBLE_MIN_LENGTH) {
        return false;
    }
    // The length check above makes bytes 0 to 5 readable. Bytes 0x2C 0x01 give 0x2C + 0x100 = 300;
    // this value is not compared with length.
    const uint32_t declared = static_cast<uint32_t>(packet[0]) | static_cast<uint32_t>(packet[1])
                                                                     << 8;
    return declared >= COMPRESSIBLE_MIN_LENGTH && packet[5] == COMPRESSIBLE_MARK;
}

bool compressedFormAlwaysFits(uint32_t length) {
    return compression::LzwCodec::maxEncodedLength(length) <= COMPRESSED_CODE_ROOM;
}

PacketItem compressPacket(TransportState& state, const uint8_t* packet, uint32_t length) {
    const PacketItem plain{packet, length, false};
    if (state.compression.load() == 0 || !packetIsCompressible(packet, length) ||
        !compressedFormAlwaysFits(length)) {
        return plain;
    }
    uint8_t* area = state.compressedPacket.data();
    uint32_t codeLength = 0;
    const int result =
        state.encoder.encode(packet, length, area + compression::COMPRESSED_PACKET_HEADER,
                             COMPRESSED_CODE_ROOM, &codeLength);
    if (result != compression::LZW_OK) {
        // Only LZW_OUT_OF_MEMORY can come back here (the bound rules out a full
        // area); the encoder is unchanged, so the plain packet keeps both ends
        // in step.
        return plain;
    }
    // The header takes the plain length, while the item's length counts the code stream plus the
    // header.
    compression::writeCompressedPacketHeader(area, length);
    return PacketItem{area, codeLength + compression::COMPRESSED_PACKET_HEADER, true};
}

}  // namespace zv::transport
