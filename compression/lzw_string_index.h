// How the encoder finds its table entries.
//
// An entry (prefix, c) is the string of prefix followed by c. Finding the
// entries one input byte after another is a chain: each search needs the
// code the previous one found. Two layouts keep that chain short:
//
// - An entry whose prefix is a literal (the first step of every string) sits
//   at a fixed place, pairSlot(prefix, c), in a table of 256 x 256 codes.
// - Every other entry sits in an open-addressing table at a place derived
//   from a hash of its string's bytes, not of its prefix code. The hash of the
//   string the encoder is growing depends only on the input bytes since the
//   string began, so the place of the next search is known before the current
//   one has returned its code, and the searches along one string overlap in
//   the CPU instead of waiting on each other. A slot holds the exact pair, so
//   a search finds precisely the entries that are in the table, whatever the
//   hashes do.
//
// Neither layout reaches the code stream: it depends only on which entries
// the table holds.
#pragma once

#include <cstdint>
#include <cstring>

namespace zv::compression::detail {

constexpr uint32_t kPairSlots = 256 * 256;

inline uint32_t pairSlot(uint32_t literal, uint32_t c) {
    return literal << 8 | c;
}

// 0 is never a code of an entry.
inline void clearPairs(uint16_t* pairs) {
    std::memset(pairs, 0, sizeof(uint16_t) * kPairSlots);
}

// 2^16 slots for at most 32509 entries: the table is never more than half
// full, and linear probing stays short.
constexpr uint32_t kIndexBits = 16;
constexpr uint32_t kIndexSlots = 1u << kIndexBits;
constexpr uint32_t kIndexMask = kIndexSlots - 1;

// A slot's key: bit 23 marks it taken, bits 8 to 22 hold the prefix code and
// bits 0 to 7 the byte. 0 is an empty slot.
constexpr uint32_t kKeyTaken = 1u << 23;

inline uint32_t indexKey(uint32_t prefix, uint32_t c) {
    return kKeyTaken | prefix << 8 | c;
}

// The string hash, one byte at a time: stringHashStart for a string's first
// byte, stringHashNext for each further one.
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;

inline uint64_t stringHashStart(uint32_t c) {
    return (c + 1) * kHashMultiplier;
}

inline uint64_t stringHashNext(uint64_t h, uint32_t c) {
    return (h ^ c) * kHashMultiplier;
}

// The first slot to look at for a string of hash h; the top bits of the
// product are the best mixed.
inline uint32_t indexHome(uint64_t h) {
    return static_cast<uint32_t>(h >> (64 - kIndexBits));
}

inline void clearIndex(uint32_t* keys) {
    std::memset(keys, 0, sizeof(uint32_t) * kIndexSlots);
}

}  // namespace zv::compression::detail
