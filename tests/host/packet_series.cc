/*
 * Turns one word into a checked description of a packet series, and turns that description into
 * packets. The parser cuts the count off the end, splits the rest at colons and hands the result
 * over once all of it is valid. The generator keeps a random state and a packet index that move on
 * from call to call, so the number and order of draws are part of what two hosts must share.
 * Adding, dropping or moving a draw changes every later packet that depends on the state.
 */
#include "tests/host/packet_series.h"

#include <algorithm>
#include <cstdlib>

#include "tests/host/word_split.h"

namespace zv::testhost {
namespace {

// Accepts digits alone, without sign or space, up to and including limit. The limit must be at
// least 9, or limit - digit below would wrap. *value is left as it was on failure.
bool parseUnsigned(const std::string& text, uint64_t limit, uint64_t* value) {
    // The largest 64-bit value has 20 digits. Longer text is refused even if it is mostly leading
    // zeros.
    if (text.empty() || text.size() > 20) {
        return false;
    }
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so number cannot overflow. With limit 65535 and 6553 read so
        // far, a 5 passes (65530 / 10 = 6553) and a 6 is refused (65529 / 10 = 6552).
        if (number > (limit - digit) / 10) {
            return false;
        }
        number = number * 10 + digit;
    }
    *value = number;
    return true;
}

bool parseHexBytes(const std::string& text, std::vector<uint8_t>* bytes) {
    if (text.size() % 2 != 0) {
        return false;
    }
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        uint8_t byte = 0;
        for (size_t j = 0; j < 2; ++j) {
            const char c = text[i + j];
            int nibble = -1;
            if (c >= '0' && c <= '9')
                nibble = c - '0';
            if (c >= 'a' && c <= 'f')
                nibble = c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                nibble = c - 'A' + 10;
            if (nibble < 0) {
                return false;
            }
            // The first digit moves up as the second comes in: 7F gives 7, then 7 * 16 + 15 = 127.
            byte = static_cast<uint8_t>(byte * 16 + nibble);
        }
        bytes->push_back(byte);
    }
    return true;
}

// "MIN" or "MIN-MAX", each within [floor, kMaxPacketLength].
bool parseRange(const std::string& text, uint32_t floor, uint32_t ceiling, PacketSeries* series) {
    // Without a dash the first substr takes the whole text and both ends are equal. A dash with
    // nothing on one side is refused, as parseUnsigned does not accept empty text.
    const size_t dash = text.find('-');
    uint64_t low = 0;
    uint64_t high = 0;
    if (!parseUnsigned(text.substr(0, dash), ceiling, &low)) {
        return false;
    }
    high = low;
    if (dash != std::string::npos && !parseUnsigned(text.substr(dash + 1), ceiling, &high)) {
        return false;
    }
    if (low < floor || high < low) {
        return false;
    }
    series->minLength = static_cast<uint32_t>(low);
    series->maxLength = static_cast<uint32_t>(high);
    return true;
}

// Words of a screen-update protocol: text that LZW compresses well.
const char* const kWords[] = {"screen ", "update ", "row ", "col ",  "0000 ",   "FFFF ", "attr ",
                              "key ",    "down ",   "up ",  "text ", "cursor ", "\r\n",  "  "};

}  // namespace

bool parsePacketSeries(const std::string& text, PacketSeries* series, std::string* why) {
    // Filled in locally, so a refused word leaves the caller's series unchanged.
    PacketSeries parsed;
    std::string body = text;
    const size_t star = text.rfind('*');
    if (star != std::string::npos) {
        uint64_t count = 0;
        if (!parseUnsigned(text.substr(star + 1), UINT32_MAX, &count) || count == 0) {
            *why = "bad count in \"" + text + "\"";
            return false;
        }
        parsed.count = static_cast<uint32_t>(count);
        body = text.substr(0, star);
    }
    const std::vector<std::string> parts = split(body, ':');
    const std::string& kind = parts[0];
    bool ok = false;
    if (kind == "hex" && parts.size() == 2) {
        parsed.kind = PacketSeries::Kind::kHex;
        ok = parseHexBytes(parts[1], &parsed.bytes);
    } else if (kind == "zero" && parts.size() == 2) {
        parsed.kind = PacketSeries::Kind::kZero;
        // A range such as zero:3-5 is refused, because next() uses minLength alone for this form.
        ok = parseRange(parts[1], 0, kMaxPacketLength, &parsed) &&
             parsed.minLength == parsed.maxLength;
    } else if ((kind == "dollar" || kind == "rand" || kind == "mixed") &&
               (parts.size() == 2 || parts.size() == 3)) {
        parsed.kind = kind == "dollar" ? PacketSeries::Kind::kDollar
                      : kind == "rand" ? PacketSeries::Kind::kRandom
                                       : PacketSeries::Kind::kMixed;
        // A dollar packet needs six bytes to reach its '$', and its length has to fit the u16 at
        // its start.
        const uint32_t floor = kind == "dollar" ? 6 : 0;
        const uint32_t ceiling = kind == "dollar" ? 65535 : kMaxPacketLength;
        ok = parseRange(parts[1], floor, ceiling, &parsed);
        if (ok && parts.size() == 3) {
            ok = parseUnsigned(parts[2], UINT64_MAX, &parsed.seed);
        }
    }
    if (!ok) {
        *why = "bad packet series \"" + text + "\"";
        return false;
    }
    *series = parsed;
    return true;
}

bool qualifiesForCompression(const std::vector<uint8_t>& packet) {
    // The size is tested first so that byte 5 exists. The u16 is compared with 6 and not with the
    // packet's real size.
    return packet.size() >= 6 && (packet[0] | (packet[1] << 8)) >= 6 && packet[5] == '$';
}

PacketGenerator::PacketGenerator(const PacketSeries& series)
    : series_(series), state_(series.seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}

uint64_t PacketGenerator::draw() {
    // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Needs minLength <= maxLength. For 6 to 3000 the span is 2995, which gives both ends a chance. A
// draw is used up even when the two are equal.
uint32_t PacketGenerator::drawLength(uint32_t minLength, uint32_t maxLength) {
    const uint64_t span = static_cast<uint64_t>(maxLength) - minLength + 1;
    return minLength + static_cast<uint32_t>(draw() % span);
}

void PacketGenerator::makeDollar(uint32_t length, std::vector<uint8_t>* packet) {
    packet->clear();
    packet->push_back(static_cast<uint8_t>(length & 0xFF));
    packet->push_back(static_cast<uint8_t>(length >> 8));
    // The low 24 bits of the index, low byte first: packet 258 gets 2, 1, 0. The value starts
    // again after 16,777,216 packets.
    packet->push_back(static_cast<uint8_t>(index_ & 0xFF));
    packet->push_back(static_cast<uint8_t>((index_ >> 8) & 0xFF));
    packet->push_back(static_cast<uint8_t>((index_ >> 16) & 0xFF));
    packet->push_back('$');
    while (packet->size() < length) {
        const char* word = kWords[draw() % (sizeof kWords / sizeof kWords[0])];
        // The last word is cut where needed, so the packet ends at exactly the length in its
        // header.
        for (const char* c = word; *c != 0 && packet->size() < length; ++c) {
            packet->push_back(static_cast<uint8_t>(*c));
        }
    }
}

void PacketGenerator::makeRandom(uint32_t length, std::vector<uint8_t>* packet) {
    packet->resize(length);
    // One draw serves eight bytes: ten bytes take two draws, and an empty packet takes none.
    for (uint32_t i = 0; i < length; i += 8) {
        const uint64_t bits = draw();
        for (uint32_t j = 0; j < 8 && i + j < length; ++j) {
            (*packet)[i + j] = static_cast<uint8_t>(bits >> (8 * j));
        }
    }
    // A plain packet that begins like a compressed one would be expanded by
    // the receiver, and two zero bytes are what a keep-alive delivers.
    if (length >= 4 && (*packet)[0] == 0 && (*packet)[1] == 0 && (*packet)[2] == 0xFF &&
        (*packet)[3] == 0xFF) {
        (*packet)[0] = 1;
    }
    if (length == 2 && (*packet)[0] == 0 && (*packet)[1] == 0) {
        (*packet)[1] = 1;
    }
}

void PacketGenerator::makeRun(uint32_t length, std::vector<uint8_t>* packet) {
    // The value lies between 1 and 255, so a run cannot be mistaken for zero bytes.
    const uint8_t byte = static_cast<uint8_t>(1 + draw() % 255);
    packet->assign(length, byte);
}

void PacketGenerator::next(std::vector<uint8_t>* packet) {
    switch (series_.kind) {
        case PacketSeries::Kind::kHex:
            *packet = series_.bytes;
            break;
        case PacketSeries::Kind::kZero:
            packet->assign(series_.minLength, 0);
            break;
        case PacketSeries::Kind::kDollar:
            makeDollar(drawLength(series_.minLength, series_.maxLength), packet);
            break;
        case PacketSeries::Kind::kRandom:
            makeRandom(drawLength(series_.minLength, series_.maxLength), packet);
            break;
        case PacketSeries::Kind::kMixed: {
            // Of the ten values, 0 to 4 make dollar packets, 5 to 8 random ones and 9 a run.
            const uint64_t choice = draw() % 10;
            if (choice < 5) {
                // The dollar form's limits win over the range asked for: mixed:0-4 gives 6 bytes
                // here, and mixed:70000-80000 gives 65535.
                const uint32_t low = std::max<uint32_t>(series_.minLength, 6);
                const uint32_t high = std::min<uint32_t>(std::max(series_.maxLength, low), 65535);
                makeDollar(drawLength(std::min(low, high), high), packet);
            } else if (choice < 9) {
                makeRandom(drawLength(series_.minLength, series_.maxLength), packet);
            } else {
                // Runs have at least three bytes, even when the range asked for ends below that.
                makeRun(drawLength(std::max<uint32_t>(series_.minLength, 3),
                                   std::max<uint32_t>(series_.maxLength, 3)),
                        packet);
            }
            break;
        }
    }
    // Counts packets of every form, so dollar packets in a mixed series carry their place in the
    // whole series.
    ++index_;
}

}  // namespace zv::testhost
