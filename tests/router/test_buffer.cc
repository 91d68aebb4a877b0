/*
 * Assembles message buffers field by field and takes them apart again, so a test can compare what
 * it sent with what arrived. A buffer is a 32-byte little-endian head, two zero-terminated names,
 * a table of 32-bit item lengths and the item bytes back to back. The builder derives the offsets
 * from the sizes; the reader follows the offsets it finds in the head. The other helpers make
 * repeatable contents, condense items to one number and convert bytes to and from hex.
 */
#include "tests/router/test_buffer.h"

#include <cstring>

#include "messaging/little_endian.h"

namespace zv::routertest {

using messaging::readU16Le;
using messaging::readU32Le;
using messaging::writeU16Le;
using messaging::writeU32Le;

std::vector<uint8_t> buildBuffer(const TestBuffer& b) {
    const size_t l1 = b.sender.size() + 1;
    const size_t l2 = b.addressee.size() + 1;
    // With sender "a", addressee "bc" and one item of 3 bytes, l1 is 2, l2 is 3, the table starts
    // at 37, the data at 41 and the total is 44. Both offsets are stored in 16 bits, so names and
    // table must end below 65536; item bytes may run past that.
    const size_t table = 32 + l1 + l2;
    const size_t data = table + 4 * b.items.size();
    size_t total = data;
    for (const auto& item : b.items) {
        total += item.size();
    }
    // The zero fill supplies the terminators of both names, which the copies below leave out.
    std::vector<uint8_t> out(total, 0);
    uint8_t* p = out.data();
    writeU32Le(p, static_cast<uint32_t>(total));
    writeU16Le(p + 4, 32);
    writeU16Le(p + 6, b.kind);
    writeU16Le(p + 8, static_cast<uint16_t>(l1));
    writeU16Le(p + 10, 32);
    writeU16Le(p + 12, static_cast<uint16_t>(l2));
    writeU16Le(p + 14, static_cast<uint16_t>(32 + l1));
    writeU16Le(p + 16, b.reserved);
    writeU32Le(p + 18, b.sequenceOrStatus);
    writeU16Le(p + 22, static_cast<uint16_t>(b.items.size()));
    const bool zero = b.zeroTableOffsets && b.items.empty();
    writeU16Le(p + 24, zero ? 0 : static_cast<uint16_t>(table));
    writeU16Le(p + 26, zero ? 0 : static_cast<uint16_t>(data));
    writeU32Le(p + 28, b.correlationId);
    std::memcpy(p + 32, b.sender.data(), b.sender.size());
    std::memcpy(p + 32 + l1, b.addressee.data(), b.addressee.size());
    size_t at = data;
    for (size_t i = 0; i < b.items.size(); ++i) {
        writeU32Le(p + table + 4 * i, static_cast<uint32_t>(b.items[i].size()));
        // An empty vector may have a null data(), which memcpy must not be given even for zero
        // bytes.
        if (!b.items[i].empty()) {
            std::memcpy(p + at, b.items[i].data(), b.items[i].size());
        }
        at += b.items[i].size();
    }
    return out;
}

TestBuffer readBuffer(const uint8_t* p, size_t /*length*/) {
    TestBuffer b;
    b.kind = readU16Le(p + 6);
    b.reserved = readU16Le(p + 16);
    b.sequenceOrStatus = readU32Le(p + 18);
    b.correlationId = readU32Le(p + 28);
    b.sender = reinterpret_cast<const char*>(p + readU16Le(p + 10));
    b.addressee = reinterpret_cast<const char*>(p + readU16Le(p + 14));
    const size_t count = readU16Le(p + 22);
    const size_t table = readU16Le(p + 24);
    size_t at = readU16Le(p + 26);
    // Recovers the builder's flag, so a buffer without items that was built with zero offsets
    // reads back equal.
    b.zeroTableOffsets = count == 0 && table == 0 && at == 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t length = readU32Le(p + table + 4 * i);
        b.items.emplace_back(p + at, p + at + length);
        at += length;
    }
    return b;
}

std::vector<uint8_t> fillBytes(size_t length, uint32_t seed) {
    std::vector<uint8_t> out(length);
    // Adding 1 gives seed 0 a usable start, since the shifts and XORs below would keep a state of
    // 0 at 0 forever. Seed 0 starts at 1 and yields 0x21 as its first byte.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<uint8_t>(x);
    }
    return out;
}

uint64_t itemsDigest(const std::vector<std::vector<uint8_t>>& items) {
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](uint8_t byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    for (const auto& item : items) {
        const uint32_t length = static_cast<uint32_t>(item.size());
        // Mixing in the length keeps the item borders in the digest: "ab","c" and "a","bc" hold
        // the same bytes but feed different input.
        for (int i = 0; i < 4; ++i) {
            mix(static_cast<uint8_t>(length >> (8 * i)));
        }
        for (uint8_t byte : item) {
            mix(byte);
        }
    }
    return hash;
}

// The limit counts input bytes, not digits: a limit of 16 gives at most 32 characters, and the
// rest is dropped without a mark.
std::string toHex(const std::vector<uint8_t>& bytes, size_t limit) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

// Takes digits of either case; empty text succeeds with no bytes. Odd length fails before the
// output is touched, but a bad digit fails midway: "0A1g" returns false and leaves 0x0A in the
// output.
bool fromHex(const std::string& text, std::vector<uint8_t>* bytes) {
    if (text.size() % 2 != 0) {
        return false;
    }
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes->push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

}  // namespace zv::routertest
