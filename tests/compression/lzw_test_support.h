// Helpers for the codec tests: an independent writer and reader of code
// streams, and deterministic packet contents.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "compression/lzw_codec.h"
#include "tests/compression/lzw_reference_encoder.h"

namespace zv::compression::testing {

// A code with the width it is written in.
struct WideCode {
    uint32_t code;
    uint32_t width;
    bool operator==(const WideCode& o) const { return code == o.code && width == o.width; }
};

void PrintTo(const WideCode& c, std::ostream* os);

// Writes one code into buf at bit position pos the way the wire defines it:
// byte i = pos / 8 keeps its top pos % 8 bits, the code goes most significant
// bit first into the rest of byte i and into bytes i + 1 (and i + 2), the rest
// of the last touched byte becomes 0, and no later byte is touched. False,
// without writing, when the code does not fit.
bool writeCodeByByteRule(std::vector<uint8_t>& buf, uint64_t& pos, uint32_t code, uint32_t width);

// The stream of codes, packed with writeCodeByByteRule into a fresh buffer.
std::vector<uint8_t> packCodes(const std::vector<WideCode>& codes);

// Reads the codes of one packet's stream the way a decoder sees them: starts
// at startWidth, widens on 257, returns to 9 bits after 258, and stops after
// 256 or at the end of the input (which it reports as a final 256). The
// widths in the result are those the codes were read in.
std::vector<WideCode> unpackCodes(const std::vector<uint8_t>& stream, uint32_t startWidth);

// Deterministic generator of packet contents (a small xorshift; the same
// seed gives the same bytes everywhere).
class PacketMaker {
  public:
    explicit PacketMaker(uint64_t seed) : state_(seed | 1u) {}

    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(nextRandom() % bound); }

    std::vector<uint8_t> randomBytes(size_t n);
    std::vector<uint8_t> text(size_t n);
    std::vector<uint8_t> terminalScreen(size_t n);  // text with ANSI escape sequences
    std::vector<uint8_t> binaryRecords(size_t n);   // little-endian structs, small integers
    std::vector<uint8_t> runs(size_t n);            // long runs of a few byte values
    // One of the above, chosen at random, of a random length up to maxLength.
    std::vector<uint8_t> mixed(size_t maxLength);

  private:
    uint64_t nextRandom();
    uint64_t state_;
};

std::vector<uint8_t> bytesOf(const std::string& s);

// The outcome of one encode or decode call into an area of a given capacity
// that was filled with kDirt beforehand, so that tests see which bytes the
// call wrote. length keeps kNoLength unless the call stored a length.
struct CallResult {
    static constexpr uint8_t kDirt = 0xEE;
    static constexpr uint32_t kNoLength = 0xDEADBEEF;
    int result;
    uint32_t length;
    std::vector<uint8_t> area;  // exactly capacity bytes
    std::vector<uint8_t> written() const {
        return std::vector<uint8_t>(area.begin(), area.begin() + length);
    }
};

CallResult encodeWith(LzwCodec& codec, const std::vector<uint8_t>& input, uint32_t capacity);
CallResult encodeWith(ReferenceLzwEncoder& reference, const std::vector<uint8_t>& input,
                      uint32_t capacity);
CallResult decodeWith(LzwCodec& codec, const std::vector<uint8_t>& stream, uint32_t capacity);

// The encoder's entry (prefix, c): its code, or -1 when its table lacks it.
// Looks through the whole index: for tests only.
int encoderEntry(const LzwCodec& encoder, uint32_t prefix, uint8_t c);

// Every entry of an encoder's table as (prefix << 8 | byte) -> code, ordered.
std::vector<std::pair<uint32_t, uint32_t>> encoderEntries(const LzwCodec& encoder);
std::vector<std::pair<uint32_t, uint32_t>> encoderEntries(const ReferenceLzwEncoder& reference);

}  // namespace zv::compression::testing
