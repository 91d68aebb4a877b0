// Compresses a series of packets on one encoder and expands them on one
// decoder: every packet must come back unchanged and the two codecs must stay
// in step. Input: records of one control byte and its payload. Control bit 7
// clear: a packet of the next (control & 0x7F) * 8 + 1 bytes of the input, at
// most what is left. Bit 7 set: a generated packet, so that short inputs
// still reach wide codes and table resets: the next byte seeds it, and bits 0
// to 6 choose its length ((control & 0x7F) * 64) and bit 6 its kind (random
// bytes or a small alphabet).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "compression/lzw_codec.h"

using zv::compression::LZW_OK;
using zv::compression::LzwCodec;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::vector<uint8_t> generated(uint8_t control, uint8_t seed) {
    std::vector<uint8_t> packet((control & 0x7F) * 64u);
    uint32_t x = seed * 2654435761u + 1u;
    for (uint8_t& b : packet) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>((control & 0x40) ? x >> 24 : 'a' + (x >> 30));
    }
    return packet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LzwCodec encoder;
    LzwCodec decoder;
    bool sendRoom = false;
    while (size > 0) {
        const uint8_t control = data[0];
        ++data;
        --size;
        std::vector<uint8_t> packet;
        if (control & 0x80) {
            const uint8_t seed = size > 0 ? data[0] : 0;
            if (size > 0) {
                ++data;
                --size;
            }
            packet = generated(control, seed);
        } else {
            size_t n = (control & 0x7F) * 8u + 1u;
            n = n < size ? n : size;
            packet.assign(data, data + n);
            data += n;
            size -= n;
        }
        const uint32_t length = static_cast<uint32_t>(packet.size());
        // Alternately the send path's room (when enough) and exactly the bound.
        const uint64_t bound = LzwCodec::maxEncodedLength(length);
        sendRoom = !sendRoom;
        const uint32_t room = (sendRoom && bound <= 12280) ? 12280 : static_cast<uint32_t>(bound);
        std::vector<uint8_t> stream(room);
        uint32_t streamLength = 0;
        check(encoder.encode(packet.data(), length, stream.data(), room, &streamLength) == LZW_OK);
        check(streamLength <= bound);
        std::vector<uint8_t> out(length);
        uint32_t outLength = 0;
        check(decoder.decode(stream.data(), streamLength, out.data(), length, &outLength) ==
              LZW_OK);
        check(outLength == length && out == packet);
        check(encoder.nextCode == decoder.nextCode && encoder.codeWidth == decoder.codeWidth);
    }
    return 0;
}
