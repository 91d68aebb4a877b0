/*
 * Supplies the LZW tests with code streams, packets and codec calls. packCodes and unpackCodes
 * convert between lists of codes and packed bytes, highest bit first, with bit arithmetic of their
 * own, so a mistake in the codec's cannot cancel itself out. PacketMaker draws its data from one
 * running state_, so the order of calls decides the bytes. encodeWith and decodeWith make one call
 * on an area of exactly the given size, and encoderEntries brings the differently built tables of
 * both encoders into one sorted form that compares with ==.
 */
#include "tests/compression/lzw_test_support.h"

#include <algorithm>

#include "compression/lzw_string_index.h"
#include "compression/lzw_table.h"

namespace zv::compression::testing {

void PrintTo(const WideCode& c, std::ostream* os) {
    *os << c.code << "/" << c.width;
}

// Works on a window of 24 bits from byte i: the code is shifted to sit right behind the used bits,
// which keep preserves. After 65 has filled 9 bits, 66 at 9 bits has used 1 and k 10, so buf[1]
// goes from 0x80 to 0x90 and buf[2] becomes 0x80. width must be at least 9, as buf[i + 1] is
// written in every case, and code must fit in width, or its high bits spill into the code before.
bool writeCodeByByteRule(std::vector<uint8_t>& buf, uint64_t& pos, uint32_t code, uint32_t width) {
    if (pos + width > 8u * buf.size()) {
        return false;
    }
    const size_t i = pos / 8;
    const uint32_t used = static_cast<uint32_t>(pos % 8);
    const uint32_t k = used + width;
    const uint32_t shifted = code << (24 - k);
    const uint8_t keep = static_cast<uint8_t>(0xFF00u >> used);
    buf[i] = static_cast<uint8_t>((buf[i] & keep) | ((shifted >> 16) & 0xFF));
    buf[i + 1] = static_cast<uint8_t>(shifted >> 8);
    // Up to 16 bits the code ends in the second byte, and buf[i + 2] may lie past the end.
    if (k > 16) {
        buf[i + 2] = static_cast<uint8_t>(shifted);
    }
    pos += width;
    return true;
}

std::vector<uint8_t> packCodes(const std::vector<WideCode>& codes) {
    uint64_t bits = 0;
    for (const WideCode& c : codes) {
        bits += c.width;
    }
    // Bits are rounded up to whole bytes: 45 take 6. Nothing of the 0xA5 filling is left, because
    // each write also clears the bits behind its code up to the end of the byte.
    std::vector<uint8_t> buf((bits + 7) / 8, 0xA5);
    uint64_t pos = 0;
    for (const WideCode& c : codes) {
        writeCodeByByteRule(buf, pos, c.code, c.width);
    }
    return buf;
}

std::vector<WideCode> unpackCodes(const std::vector<uint8_t>& stream, uint32_t startWidth) {
    std::vector<WideCode> codes;
    uint64_t pos = 0;
    uint32_t width = startWidth;
    for (;;) {
        // Too few bits for another code count as an end code: 4 bytes hold three 9-bit codes and 5
        // spare bits, so the list gets 256 as its fourth.
        if (pos + width > 8u * stream.size()) {
            codes.push_back({256, width});
            return codes;
        }
        uint32_t v = 0;
        for (uint32_t b = 0; b < width; ++b, ++pos) {
            v = (v << 1) | ((stream[pos / 8] >> (7 - pos % 8)) & 1u);
        }
        codes.push_back({v, width});
        if (v == 256) {
            return codes;
        }
        // A new width applies from the next code on, not to the code that announces it.
        if (v == 257) {
            ++width;
        } else if (v == 258) {
            width = 9;
        }
    }
}

// A state of 0 would stay 0 for ever, so state_ has to start from another value.
uint64_t PacketMaker::nextRandom() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
}

std::vector<uint8_t> PacketMaker::randomBytes(size_t n) {
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) {
        b = static_cast<uint8_t>(nextRandom() >> 24);
    }
    return out;
}

namespace {

const char* const kWords[] = {"the",    "console", "session", "remote", "partner", "packet",
                              "window", "status",  "request", "reply",  "user",    "takeover",
                              "screen", "line",    "system",  "of",     "and",     "to",
                              "a",      "is",      "file",    "open",   "close",   "error"};

void append(std::vector<uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

std::vector<uint8_t> PacketMaker::text(size_t n) {
    std::vector<uint8_t> out;
    while (out.size() < n) {
        append(out, kWords[below(sizeof kWords / sizeof kWords[0])]);
        out.push_back(below(9) == 0 ? '\n' : ' ');
    }
    out.resize(n);
    return out;
}

// Words between ANSI escape sequences for cursor moves, colours and erasing; the final cut to n
// can fall inside a sequence.
std::vector<uint8_t> PacketMaker::terminalScreen(size_t n) {
    std::vector<uint8_t> out;
    while (out.size() < n) {
        const uint32_t row = 1 + below(25);
        const uint32_t col = 1 + below(80);
        append(out, "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H");
        if (below(3) == 0) {
            append(out, "\x1b[" + std::to_string(30 + below(8)) + ";" +
                            std::to_string(40 + below(8)) + "m");
        }
        const uint32_t words = 1 + below(8);
        for (uint32_t w = 0; w < words; ++w) {
            append(out, kWords[below(sizeof kWords / sizeof kWords[0])]);
            out.push_back(' ');
        }
        if (below(4) == 0) {
            append(out, "\x1b[0m\x1b[K");
        }
    }
    out.resize(n);
    return out;
}

std::vector<uint8_t> PacketMaker::binaryRecords(size_t n) {
    std::vector<uint8_t> out;
    uint32_t id = below(1000);
    while (out.size() < n) {
        const uint32_t fields[] = {id++, below(16), 0, below(70000), 0xFFFF0000u};
        for (uint32_t f : fields) {
            // Least significant byte first: 69999 becomes 6F 11 01 00.
            for (int b = 0; b < 4; ++b) {
                out.push_back(static_cast<uint8_t>(f >> (8 * b)));
            }
        }
    }
    out.resize(n);
    return out;
}

std::vector<uint8_t> PacketMaker::runs(size_t n) {
    std::vector<uint8_t> out;
    while (out.size() < n) {
        // Three runs in four repeat a space, 0, 0xFF or '-', the others a random byte. With a
        // fresh table each code of a run covers one byte more than the last, so 15 equal bytes
        // take five codes.
        const uint8_t value =
            static_cast<uint8_t>(below(4) == 0 ? below(256) : " \0\xff-"[below(4)]);
        out.insert(out.end(), 1 + below(600), value);
    }
    out.resize(n);
    return out;
}

std::vector<uint8_t> PacketMaker::mixed(size_t maxLength) {
    const size_t n = below(static_cast<uint32_t>(maxLength + 1));
    switch (below(5)) {
        case 0:
            return randomBytes(n);
        case 1:
            return text(n);
        case 2:
            return terminalScreen(n);
        case 3:
            return binaryRecords(n);
        default:
            return runs(n);
    }
}

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

CallResult encodeWith(LzwCodec& codec, const std::vector<uint8_t>& input, uint32_t capacity) {
    // length starts as kNoLength, so a test can tell whether the call stored one.
    CallResult r{0, CallResult::kNoLength, std::vector<uint8_t>(capacity, CallResult::kDirt)};
    // Copies of the input and a heap area of the exact capacity let ASan see
    // any access outside them.
    std::vector<uint8_t> in(input);
    r.result = codec.encode(in.data(), static_cast<uint32_t>(in.size()), r.area.data(), capacity,
                            &r.length);
    return r;
}

CallResult encodeWith(ReferenceLzwEncoder& reference, const std::vector<uint8_t>& input,
                      uint32_t capacity) {
    CallResult r{0, CallResult::kNoLength, std::vector<uint8_t>(capacity, CallResult::kDirt)};
    std::vector<uint8_t> in(input);
    r.result = reference.encode(in.data(), static_cast<uint32_t>(in.size()), r.area.data(),
                                capacity, &r.length);
    return r;
}

CallResult decodeWith(LzwCodec& codec, const std::vector<uint8_t>& stream, uint32_t capacity) {
    CallResult r{0, CallResult::kNoLength, std::vector<uint8_t>(capacity, CallResult::kDirt)};
    std::vector<uint8_t> in(stream);
    r.result = codec.decode(in.data(), static_cast<uint32_t>(in.size()), r.area.data(), capacity,
                            &r.length);
    return r;
}

int encoderEntry(const LzwCodec& encoder, uint32_t prefix, uint8_t c) {
    if (encoder.pairCodes == nullptr) {
        return -1;
    }
    if (prefix < 256) {
        const uint16_t code = encoder.pairCodes[detail::pairSlot(prefix, c)];
        // Entry codes start at 259, which leaves 0 free to mark an unused slot.
        return code == 0 ? -1 : code;
    }
    const uint32_t key = detail::indexKey(prefix, c);
    // Looks through all slots instead of probing as a lookup would, so the entry is found wherever
    // it lies.
    for (uint32_t s = 0; s < detail::kIndexSlots; ++s) {
        if (encoder.indexKeys[s] == key) {
            return encoder.indexCodes[s];
        }
    }
    return -1;
}

// Each entry comes out as (prefix << 8 | byte, code): for a prefix below 256 the slot number is
// already that pair, for the others it is the key without kKeyTaken. Sorting removes the slot
// order, so AB as the first entry is (16706, 259) from either encoder.
std::vector<std::pair<uint32_t, uint32_t>> encoderEntries(const LzwCodec& encoder) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    if (encoder.pairCodes == nullptr) {
        return out;
    }
    for (uint32_t s = 0; s < detail::kPairSlots; ++s) {
        if (encoder.pairCodes[s] != 0) {
            out.emplace_back(s, encoder.pairCodes[s]);
        }
    }
    for (uint32_t s = 0; s < detail::kIndexSlots; ++s) {
        const uint32_t key = encoder.indexKeys[s];
        if (key != 0) {
            out.emplace_back(key & ~detail::kKeyTaken, encoder.indexCodes[s]);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::pair<uint32_t, uint32_t>> encoderEntries(const ReferenceLzwEncoder& reference) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t s = 0; s < LZW_TABLE_SLOTS; ++s) {
        const LzwSlot& slot = reference.slots[s];
        if (slot.code != detail::kEmpty) {
            out.emplace_back(static_cast<uint32_t>(slot.prefix) << 8 | reference.suffixes[s],
                             slot.code);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace zv::compression::testing
