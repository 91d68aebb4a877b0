// The packets a test host sends or expects, described by one word, and the
// generator that makes them. The sending and the receiving host build the same
// series from the same word, so the receiver checks every byte without the
// packets having to describe themselves.
//
//   hex:HEX                 one packet with these bytes (an even number of
//                           hex digits; none gives an empty packet)
//   zero:LEN                LEN zero bytes
//   dollar:MIN[-MAX][:SEED] packets that qualify for compression: bytes 0-1 a
//                           little-endian u16 equal to the packet's length
//                           (6 to 65535), bytes 2-4 the packet's index, byte 5
//                           '$', then compressible text
//   rand:MIN[-MAX][:SEED]   random bytes (never starting 00 00 FF FF, never a
//                           2-byte packet of two zeros)
//   mixed:MIN-MAX[:SEED]    a seeded mix of the dollar and rand forms and runs
//                           of one byte
// each optionally followed by *COUNT (default 1). Lengths are drawn uniformly
// from MIN to MAX (at most 16 MiB); the seed defaults to 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv::testhost {

struct PacketSeries {
    enum class Kind { kHex, kZero, kDollar, kRandom, kMixed };
    Kind kind = Kind::kHex;
    std::vector<uint8_t> bytes;  // kHex
    uint32_t minLength = 0;
    uint32_t maxLength = 0;
    uint64_t seed = 1;
    uint32_t count = 1;
};

inline constexpr uint32_t kMaxPacketLength = 16u * 1024u * 1024u;

bool parsePacketSeries(const std::string& text, PacketSeries* series, std::string* why);

// True when a packet of these bytes qualifies for compression: at least 6
// bytes, its first two bytes as a little-endian u16 at least 6, byte 5 '$'.
bool qualifiesForCompression(const std::vector<uint8_t>& packet);

// Makes the series's packets in order; the same series gives the same series.
class PacketGenerator {
  public:
    explicit PacketGenerator(const PacketSeries& series);
    // The next packet of the series (the series repeats the hex and zero
    // forms as often as asked).
    void next(std::vector<uint8_t>* packet);

  private:
    uint64_t draw();
    uint32_t drawLength(uint32_t minLength, uint32_t maxLength);
    void makeDollar(uint32_t length, std::vector<uint8_t>* packet);
    void makeRandom(uint32_t length, std::vector<uint8_t>* packet);
    void makeRun(uint32_t length, std::vector<uint8_t>* packet);

    PacketSeries series_;
    uint64_t state_;
    uint32_t index_ = 0;
};

}  // namespace zv::testhost
