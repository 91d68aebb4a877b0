#include "compression/code_stream.h"

namespace zv::compression {

uint32_t CodeWriter::finish() {
    // Whole bytes first, then the incomplete one with its low bits cleared.
    while (pending_ >= 8) {
        pending_ -= 8;
        out_[length_++] = static_cast<uint8_t>(acc_ >> pending_);
    }
    if (pending_ > 0) {
        out_[length_++] = static_cast<uint8_t>(acc_ << (8u - pending_));
        pending_ = 0;
    }
    acc_ = 0;
    return length_;
}

uint32_t CodeReader::readNearEnd(uint64_t byte, uint32_t shift, uint32_t width) const {
    // A code of at most 15 bits starting anywhere in a byte spans at most three
    // bytes; those that lie past the end hold no bit of this code.
    uint32_t v = 0;
    for (uint64_t i = 0; i < 3; ++i) {
        v <<= 8;
        if (byte + i < length_) {
            v |= in_[byte + i];
        }
    }
    return (v >> (24u - shift - width)) & ((1u << width) - 1u);
}

}  // namespace zv::compression
