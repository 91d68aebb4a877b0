// Compresses a series of packets on one encoder and expands them on one
// decoder: every packet must come back unchanged and the two codecs must stay
// in step. The encoder written the first way (lzw_reference_encoder.h) gets
// the same packets and must give the same result, the same bytes in the whole
// area and the same state.
//
// Input: a first byte that chooses where the codecs start (modulo 25: 0
// fresh, k after the first k packets of a fixed series of 2600-byte packets,
// which goes through every width and a reset), then records of one control
// byte and its payload. Control bit 7 clear: a packet of the next
// (control & 0x7F) * 8 + 1 bytes of the input, at most what is left. Bit 7
// set: a generated packet, so that short inputs still reach wide codes and
// table resets: the next byte seeds it, bits 0 to 5 choose its length
// ((control & 0x3F) * 32) and bit 6 its kind (random bytes or a small
// alphabet). An input ends after the packet that takes its packets past
// 16 KiB in all, which keeps every input quick; the primed states bring the
// widths and the reset within that reach.
//
// Making and priming codecs for every input would take most of the time, so
// the codecs live for the whole process, each primed state is made once and
// kept as a copy, and every input starts from a copy of the state it asks for.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "compression/lzw_codec.h"
#include "tests/compression/lzw_reference_encoder.h"
#include "tests/fuzz/lzw_codec_snapshot.h"

using zv::compression::LZW_OK;
using zv::compression::LzwCodec;
using zv::compression::fuzzing::LzwCodecSnapshot;
using zv::compression::testing::ReferenceLzwEncoder;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::vector<uint8_t> generated(uint8_t control, uint8_t seed) {
    std::vector<uint8_t> packet((control & 0x3F) * 32u);
    uint32_t x = seed * 2654435761u + 1u;
    for (uint8_t& b : packet) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>((control & 0x40) ? x >> 24 : 'a' + (x >> 30));
    }
    return packet;
}

struct Codecs {
    LzwCodec encoder;
    ReferenceLzwEncoder reference;
    LzwCodec decoder;
};

// Compresses and expands one packet on all three codecs, checking everything.
void roundTrip(Codecs& c, const std::vector<uint8_t>& packet, bool sendRoom) {
    const uint32_t length = static_cast<uint32_t>(packet.size());
    // The send path's room (when enough) or exactly the bound.
    const uint64_t bound = LzwCodec::maxEncodedLength(length);
    const uint32_t room = (sendRoom && bound <= 12280) ? 12280 : static_cast<uint32_t>(bound);
    // Exactly sized areas, so that ASan sees any byte written past them; both
    // start with the same dirt, so that every byte either encoder writes is
    // compared.
    std::vector<uint8_t> stream(room, 0xEE);
    std::vector<uint8_t> referenceStream(room, 0xEE);
    uint32_t streamLength = 0;
    uint32_t referenceLength = 0;
    check(c.encoder.encode(packet.data(), length, stream.data(), room, &streamLength) == LZW_OK);
    check(streamLength <= bound);
    check(c.reference.encode(packet.data(), length, referenceStream.data(), room,
                             &referenceLength) == LZW_OK);
    check(referenceLength == streamLength && referenceStream == stream);
    check(c.reference.nextCode == c.encoder.nextCode &&
          c.reference.codeWidth == c.encoder.codeWidth &&
          c.reference.growthLimit == c.encoder.growthLimit);
    std::vector<uint8_t> out(length);
    uint32_t outLength = 0;
    check(c.decoder.decode(stream.data(), streamLength, out.data(), length, &outLength) == LZW_OK);
    check(outLength == length && out == packet);
    check(c.encoder.nextCode == c.decoder.nextCode && c.encoder.codeWidth == c.decoder.codeWidth);
}

constexpr int kPrimedStates = 24;
constexpr size_t kInputBytes = 16 * 1024;
constexpr uint32_t kPrimeLength = 2600;

struct PrimedState {
    LzwCodecSnapshot encoder;
    ReferenceLzwEncoder reference;
    LzwCodecSnapshot decoder;
};

struct Process {
    Process() {
        // The first packet allocates every table, so that a restart or a
        // restore never has to.
        std::vector<uint8_t> packet(kPrimeLength);
        uint32_t x = 1;
        for (int i = 0; i < kPrimedStates; ++i) {
            for (uint8_t& b : packet) {
                x = x * 1103515245u + 12345u;
                b = static_cast<uint8_t>(i % 2 ? x >> 24 : 'a' + (x >> 29));
            }
            roundTrip(codecs, packet, i % 2 == 0);
            primed.push_back({LzwCodecSnapshot::of(codecs.encoder), codecs.reference,
                              LzwCodecSnapshot::of(codecs.decoder)});
        }
    }

    void start(int state) {
        if (state == 0) {
            codecs.encoder.restart();
            codecs.reference.restart();
            codecs.decoder.restart();
            return;
        }
        const PrimedState& s = primed[state - 1];
        s.encoder.restoreInto(codecs.encoder);
        codecs.reference = s.reference;
        s.decoder.restoreInto(codecs.decoder);
    }

    Codecs codecs;
    std::vector<PrimedState> primed;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Process process;
    if (size == 0) {
        return 0;
    }
    process.start(data[0] % (kPrimedStates + 1));
    ++data;
    --size;
    bool sendRoom = false;
    size_t total = 0;
    while (size > 0 && total <= kInputBytes) {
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
        sendRoom = !sendRoom;
        roundTrip(process.codecs, packet, sendRoom);
        total += packet.size();
    }
    return 0;
}
