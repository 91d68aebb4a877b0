// LZW codec whose dictionary carries over from packet to packet.
//
// Codes are 9 to 15 bits wide, packed most significant bit first; 256 ends a
// packet's stream, 257 widens the codes by one bit and 258 empties the table.
// The code stream is shared with the partner's decoder and must match it bit
// for bit. One codec is used by one thread at a time (the caller's lock).
// The tables are allocated on the first encode or decode and kept until
// release(); nothing is allocated per packet.
#pragma once

#include <cstdint>
#include <memory>

namespace zv::compression {

inline constexpr uint32_t LZW_END = 256;
inline constexpr uint32_t LZW_WIDEN = 257;
inline constexpr uint32_t LZW_RESET = 258;
inline constexpr uint32_t LZW_FIRST_ENTRY = 259;
inline constexpr uint32_t LZW_TABLE_SLOTS = 35023;

inline constexpr int LZW_OK = 0;
inline constexpr int LZW_OUTPUT_TOO_SMALL = 8002;
inline constexpr int LZW_OUT_OF_MEMORY = 8004;

// The 8-byte header of a compressed packet item: u32 LE marker, u32 LE length
// of the packet before compression, then the code stream.
inline constexpr uint32_t COMPRESSED_PACKET_MARKER = 0xFFFF0000u;
inline constexpr uint32_t COMPRESSED_PACKET_HEADER = 8;

struct LzwSlot {
    uint16_t code;
    uint16_t prefix;
};

class LzwCodec {
  public:
    LzwCodec() = default;
    ~LzwCodec() { release(); }
    LzwCodec(const LzwCodec&) = delete;
    LzwCodec& operator=(const LzwCodec&) = delete;

    // Compresses input into output; on LZW_OK *outputLength is the number of
    // code stream bytes. LZW_OUTPUT_TOO_SMALL at the first code that does not
    // fit (no length stored; the entries added so far stay in the table).
    int encode(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t outputCapacity,
               uint32_t* outputLength);

    // Expands one packet's code stream; on LZW_OK *outputLength is the number
    // of bytes written. A stream that no encoder could have produced is
    // rejected with LZW_OUTPUT_TOO_SMALL, without reading or writing outside
    // the tables and the output area.
    int decode(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t outputCapacity,
               uint32_t* outputLength);

    // Frees the tables and returns the codec to its initial state (next code
    // 259, 9 bits); the next encode or decode allocates the tables again.
    void release();

    // An upper bound of the code stream length of any input of inputLength
    // bytes, whatever the codec's state: encode never returns
    // LZW_OUTPUT_TOO_SMALL into an area at least this large.
    static uint64_t maxEncodedLength(uint32_t inputLength);

    uint32_t nextCode = LZW_FIRST_ENTRY;
    uint32_t codeWidth = 9;
    uint32_t growthLimit = 511;
    uint32_t tablesReady = 0;
    std::unique_ptr<uint8_t[]> suffixes;
    std::unique_ptr<LzwSlot[]> slots;
    std::unique_ptr<uint8_t[]> stringStack;

    // Decoder only, beside the entries in slots and suffixes: every code's
    // string cut into 8-byte pieces from its start, so that a string is spelt
    // one piece per step instead of one byte per step. For code x (0 to
    // 32767), stringTails[x] holds the string's last, possibly partial piece,
    // its first byte in the low 8 bits; stringLinks[x] holds in its low 16
    // bits the code of the string without that piece (0xFFFF for none) and in
    // its high 16 bits the string's length.
    std::unique_ptr<uint64_t[]> stringTails;
    std::unique_ptr<uint32_t[]> stringLinks;

  private:
    // Allocate on first use; false when an allocation failed. Nothing is kept
    // of a failed prepareTables; prepareDecoderAreas keeps what it did
    // allocate. Either way the next call tries again.
    bool prepareTables();
    bool prepareDecoderAreas();
};

}  // namespace zv::compression
