// Expands arbitrary code streams, several packets in turn on one decoder, as
// a receiver does with whatever the network brings. Input: records of
// u16 LE stream length, u16 LE output capacity, then the stream bytes; the
// first byte, when odd, first takes the decoder through real packets so that
// its table holds entries. The decoder must never touch memory outside its
// areas (every area is exactly sized) and must keep its state in range.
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

uint32_t readU16(const uint8_t* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8;
}

void prime(LzwCodec& decoder, uint8_t seed) {
    LzwCodec encoder;
    std::vector<uint8_t> packet(2000);
    std::vector<uint8_t> stream(LzwCodec::maxEncodedLength(2000));
    std::vector<uint8_t> out(2000);
    uint32_t x = seed + 1u;
    const int packets = 1 + seed % 24;  // up to about 48000 bytes: widenings and resets
    for (int i = 0; i < packets; ++i) {
        for (uint8_t& b : packet) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(i % 2 ? x >> 24 : 'a' + (x >> 29));
        }
        uint32_t length = 0;
        uint32_t expanded = 0;
        check(encoder.encode(packet.data(), 2000, stream.data(),
                             static_cast<uint32_t>(stream.size()), &length) == LZW_OK);
        check(decoder.decode(stream.data(), length, out.data(), 2000, &expanded) == LZW_OK);
        check(expanded == 2000 && out == packet);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LzwCodec decoder;
    if (size > 0) {
        if (data[0] & 1) {
            prime(decoder, data[0] >> 1);
        }
        ++data;
        --size;
    }
    while (size >= 4) {
        const uint32_t want = readU16(data);
        const uint32_t capacity = readU16(data + 2);
        data += 4;
        size -= 4;
        const uint32_t n = want < size ? want : static_cast<uint32_t>(size);
        std::vector<uint8_t> stream(data, data + n);
        std::vector<uint8_t> out(capacity);
        uint32_t length = 0xFFFFFFFFu;
        const int result = decoder.decode(stream.data(), n, out.data(), capacity, &length);
        check(result == LZW_OK || result == zv::compression::LZW_OUTPUT_TOO_SMALL);
        check(result != LZW_OK || length <= capacity);
        check(result == LZW_OK || length == 0xFFFFFFFFu);
        check(decoder.nextCode >= 259 && decoder.nextCode <= 32768);
        check(decoder.codeWidth >= 9 && decoder.codeWidth <= 15);
        data += n;
        size -= n;
    }
    return 0;
}
