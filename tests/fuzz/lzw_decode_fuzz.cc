// Expands arbitrary code streams, several packets in turn on one decoder, as
// a receiver does with whatever the network brings. Input: records of
// u16 LE stream length, u16 LE output capacity, then the stream bytes; the
// first byte, when odd, first takes the decoder through real packets so that
// its table holds entries (one of two fixed series of packets, cut after 1 to
// 24 of them: up to about 48000 bytes, through widenings and resets). The decoder must never touch
// memory outside its areas (every area is exactly sized), must keep its state in range, and must
// agree, result, bytes and state, with a plain byte-at-a-time decoder that
// makes the same checks.
//
// Building and priming the decoders for every input would take most of the
// time, so the decoders live for the whole process: each primed state is made
// once and kept as a copy of both decoders' tables, and every input starts
// from a copy of the state it asks for (a restarted decoder when unprimed).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "compression/lzw_codec.h"
#include "tests/fuzz/lzw_codec_snapshot.h"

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

// The decoding algorithm written the plain way: tables indexed by code,
// strings spelt one byte at a time, the same checks on the input.
class PlainDecoder {
  public:
    uint32_t nextCode = 259;
    uint32_t codeWidth = 9;

    // Entries at or above the next code are never read, so this is a fresh
    // decoder.
    void restart() {
        nextCode = 259;
        codeWidth = 9;
    }

    int decode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity, uint32_t* length) {
        uint64_t pos = 0;
        auto read = [&](uint32_t w) -> uint32_t {
            if (pos + w > 8ull * n) {
                return 256;
            }
            uint32_t v = 0;
            for (uint32_t b = 0; b < w; ++b, ++pos) {
                v = (v << 1) | ((in[pos / 8] >> (7 - pos % 8)) & 1u);
            }
            return v;
        };
        uint32_t written = 0;
        uint32_t previous = 0;
        bool first = true;
        auto fail = [&] { return 8002; };
        auto add = [&](uint8_t byte) {
            if (nextCode > 32767) {
                return false;
            }
            prefix_[nextCode] = static_cast<uint16_t>(previous);
            suffix_[nextCode] = byte;
            ++nextCode;
            return true;
        };
        for (;;) {
            uint32_t code = read(codeWidth);
            if (code > 258) {
                std::vector<uint8_t> s;
                if (code < nextCode) {
                    s = spell(code);
                } else if (code == nextCode && !first) {
                    s = spell(previous);
                    s.push_back(s[0]);
                } else {
                    return fail();
                }
                if (s.size() > capacity - written) {
                    return fail();
                }
                std::copy(s.begin(), s.end(), out + written);
                written += static_cast<uint32_t>(s.size());
                if (!first && !add(s[0])) {
                    return fail();
                }
                previous = code;
                first = false;
            } else if (code < 256) {
                if (written == capacity) {
                    return fail();
                }
                out[written++] = static_cast<uint8_t>(code);
                if (!first && !add(static_cast<uint8_t>(code))) {
                    return fail();
                }
                previous = code;
                first = false;
            } else if (code == 256) {
                *length = written;
                return 0;
            } else if (code == 257) {
                if (first || codeWidth == 15) {
                    return fail();
                }
                ++codeWidth;
            } else {
                nextCode = 259;
                codeWidth = 9;
                code = read(9);
                if (code == 256) {
                    *length = written;
                    return 0;
                }
                if (code > 255 || written == capacity) {
                    return fail();
                }
                out[written++] = static_cast<uint8_t>(code);
                previous = code;
                first = false;
            }
        }
    }

  private:
    std::vector<uint8_t> spell(uint32_t x) const {
        std::vector<uint8_t> s;
        while (x > 255) {
            s.push_back(suffix_[x]);
            x = prefix_[x];
        }
        s.push_back(static_cast<uint8_t>(x));
        return std::vector<uint8_t>(s.rbegin(), s.rend());
    }

    std::vector<uint16_t> prefix_ = std::vector<uint16_t>(32768);
    std::vector<uint8_t> suffix_ = std::vector<uint8_t>(32768);
};

// Both decoders' whole state after a number of packets of one series.
struct PrimedState {
    zv::compression::fuzzing::LzwCodecSnapshot decoder;
    PlainDecoder plain;
};

constexpr int kSeries = 2;
constexpr int kMaxPackets = 24;
constexpr uint32_t kPacketLength = 2000;

// The states after 1 to kMaxPackets packets of series k (alternately a small
// alphabet and random bytes), made on first use.
const std::vector<PrimedState>& primedStates(int k) {
    static std::vector<PrimedState> states[kSeries];
    std::vector<PrimedState>& out = states[k];
    if (!out.empty()) {
        return out;
    }
    LzwCodec encoder;
    LzwCodec decoder;
    PlainDecoder plain;
    std::vector<uint8_t> packet(kPacketLength);
    std::vector<uint8_t> stream(LzwCodec::maxEncodedLength(kPacketLength));
    std::vector<uint8_t> expanded(kPacketLength);
    uint32_t x = static_cast<uint32_t>(k) * 2654435761u + 1u;
    for (int i = 0; i < kMaxPackets; ++i) {
        for (uint8_t& b : packet) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(i % 2 ? x >> 24 : 'a' + (x >> 29));
        }
        uint32_t length = 0;
        uint32_t n = 0;
        check(encoder.encode(packet.data(), kPacketLength, stream.data(),
                             static_cast<uint32_t>(stream.size()), &length) == LZW_OK);
        check(decoder.decode(stream.data(), length, expanded.data(), kPacketLength, &n) == LZW_OK);
        check(n == kPacketLength && expanded == packet);
        check(plain.decode(stream.data(), length, expanded.data(), kPacketLength, &n) == LZW_OK);
        check(n == kPacketLength && expanded == packet);
        out.push_back({zv::compression::fuzzing::LzwCodecSnapshot::of(decoder), plain});
    }
    return out;
}

struct Decoders {
    Decoders() {
        // Allocates the decoder's tables once; an empty stream adds nothing.
        const uint8_t empty[] = {0x80, 0x40, 0x00};
        uint8_t out[1];
        uint32_t n = 0;
        check(decoder.decode(empty, sizeof empty, out, 0, &n) == LZW_OK);
    }
    LzwCodec decoder;
    PlainDecoder plain;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Decoders d;
    LzwCodec& decoder = d.decoder;
    PlainDecoder& plain = d.plain;
    decoder.restart();
    plain.restart();
    if (size > 0) {
        if (data[0] & 1) {
            const uint32_t seed = data[0] >> 1;
            const PrimedState& state = primedStates(seed % kSeries)[seed / kSeries % kMaxPackets];
            state.decoder.restoreInto(decoder);
            plain = state.plain;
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
        std::vector<uint8_t> out(capacity, 0xEE);
        std::vector<uint8_t> plainOut(capacity, 0xEE);
        uint32_t length = 0xFFFFFFFFu;
        uint32_t plainLength = 0xFFFFFFFFu;
        const int result = decoder.decode(stream.data(), n, out.data(), capacity, &length);
        const int plainResult =
            plain.decode(stream.data(), n, plainOut.data(), capacity, &plainLength);
        check(result == plainResult && length == plainLength && out == plainOut);
        check(decoder.nextCode == plain.nextCode && decoder.codeWidth == plain.codeWidth);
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
