// Packing of LZW codes into bytes, most significant bit first.
//
// Bit 0 of a stream is the top bit of its first byte; codes follow one another
// without gaps, each in the width current when it is written, and the bits
// after the last code up to the end of its byte are 0. These two classes are
// the only code that knows this layout.
//
// The per-code operations are defined here, inline, because they sit in the
// innermost loops of the encoder and decoder.
#pragma once

#include <cstdint>
#include <cstring>

namespace zv::compression {

// Writes codes into a caller's area of fixed capacity. The area need not be
// cleared: every byte up to the one holding the last code bit is written
// whole, and no byte past it is touched. Not thread-safe; one writer per area.
//
// Bits are gathered in a 64-bit accumulator and stored four bytes at a time
// once they are complete, so the bytes are the same as writing each code
// straight into the area, but only after finish() (or flushPending()) for the
// last incomplete group.
class CodeWriter {
  public:
    // out must hold capacity bytes and outlive the writer.
    CodeWriter(uint8_t* out, uint32_t capacity)
        : out_(out), bitsLeft_(static_cast<uint64_t>(capacity) * 8u) {}

    // Appends code (below 2^width, width 9 to 15). Fails, writing nothing,
    // when the code would not fit into the capacity.
    [[nodiscard]] bool put(uint32_t code, uint32_t width) {
        if (width > bitsLeft_) {
            return false;
        }
        bitsLeft_ -= width;
        acc_ = (acc_ << width) | code;
        pending_ += width;
        if (pending_ >= 32) {
            pending_ -= 32;
            storeBigEndian32(out_ + length_, static_cast<uint32_t>(acc_ >> pending_));
            length_ += 4;
        }
        return true;
    }

    // Stores the bits still held, the last byte padded with 0 bits, and
    // returns the number of bytes of the stream. The writer is then empty.
    uint32_t finish();

    // Number of bytes that finish() would report.
    uint32_t byteLength() const { return length_ + (pending_ + 7u) / 8u; }

  private:
    static void storeBigEndian32(uint8_t* p, uint32_t v) {
        v = __builtin_bswap32(v);
        std::memcpy(p, &v, sizeof v);
    }

    uint8_t* out_;
    uint64_t bitsLeft_;     // room left, in bits
    uint64_t acc_ = 0;      // the low pending_ bits are not yet stored
    uint32_t pending_ = 0;  // below 32 between calls
    uint32_t length_ = 0;   // bytes stored so far
};

// Reads codes from a received stream. Reading past the end yields the end
// code 256, as if the stream had ended there; nothing outside the input is
// read. Not thread-safe.
class CodeReader {
  public:
    static constexpr uint32_t kEndCode = 256;

    // in must hold length bytes and outlive the reader.
    CodeReader(const uint8_t* in, uint32_t length)
        : in_(in), length_(length), bitEnd_(static_cast<uint64_t>(length) * 8u) {}

    // The next code of width bits (9 to 15), or kEndCode when fewer than
    // width bits are left.
    uint32_t read(uint32_t width) {
        if (bitPos_ + width > bitEnd_) {
            return kEndCode;
        }
        const uint64_t byte = bitPos_ >> 3;
        const uint32_t shift = static_cast<uint32_t>(bitPos_ & 7u);
        bitPos_ += width;
        if (byte + 8u <= length_) {
            uint64_t v;
            std::memcpy(&v, in_ + byte, sizeof v);
            v = __builtin_bswap64(v) << shift;
            return static_cast<uint32_t>(v >> (64u - width));
        }
        return readNearEnd(byte, shift, width);
    }

  private:
    // The last few bytes, taken one at a time.
    uint32_t readNearEnd(uint64_t byte, uint32_t shift, uint32_t width) const;

    const uint8_t* in_;
    uint64_t length_;
    uint64_t bitEnd_;
    uint64_t bitPos_ = 0;
};

}  // namespace zv::compression
