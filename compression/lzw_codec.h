// LZW codec whose dictionary carries over from packet to packet.
//
// Codes are 9 to 15 bits wide, packed most significant bit first; 256 ends a
// packet's stream, 257 widens the codes by one bit and 258 empties the table.
// The code stream is shared with the partner's decoder and must match it bit
// for bit (docs/compression.md). A codec is either an encoder or a decoder for
// its whole life, and is used by one thread at a time (the caller's lock).
// The tables are allocated on the first encode or decode and kept until
// release(); nothing is allocated per packet. Neither call blocks.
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

// Tests may make the codec's table allocations fail: while a hook is set it
// is asked before every allocation, and a false answer makes that allocation
// fail. nullptr restores plain allocation. Not for production code.
using LzwAllocationHook = bool (*)();
void setLzwAllocationHookForTesting(LzwAllocationHook hook);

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

    // Compresses input into output, a caller's area of outputCapacity bytes
    // that need not be cleared; no byte past the last one holding a code bit
    // is written. On LZW_OK *outputLength is the number of code stream bytes.
    // LZW_OUTPUT_TOO_SMALL at the first code that does not fit: no length is
    // stored, and the entries added so far stay in the table, so the partner's
    // decoder is no longer in step (see maxEncodedLength()).
    // LZW_OUT_OF_MEMORY when the tables cannot be allocated; nothing changes.
    int encode(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t outputCapacity,
               uint32_t* outputLength);

    // Expands one packet's code stream into output (outputCapacity bytes);
    // on LZW_OK *outputLength is the number of bytes written. Input that ends
    // before the end code ends the packet there. A stream that the encoder
    // cannot have produced (a code above the next entry, a first code not yet
    // in the table, a widening before any code or past 15 bits, a code other
    // than a literal or the end code after a reset, an entry past 32767) is
    // rejected with LZW_OUTPUT_TOO_SMALL, as is output that does not fit;
    // either way no length is stored, nothing outside the tables and the
    // output area is read or written, and the entries added so far stay.
    // LZW_OUT_OF_MEMORY when a table cannot be allocated; nothing changes.
    int decode(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t outputCapacity,
               uint32_t* outputLength);

    // Frees the tables and returns the codec to its initial state (next code
    // 259, 9 bits); the next encode or decode allocates the tables again.
    void release();

    // Returns the codec to its initial state with an empty table, as after
    // release(), but keeps the tables it has: the next call allocates nothing.
    // For a caller that starts many fresh streams (tests, fuzzers).
    void restart();

    // An upper bound of the code stream length of any input of inputLength
    // bytes, in any state that encode can leave a codec in: encode never
    // returns LZW_OUTPUT_TOO_SMALL into an area at least this large. A sender
    // that compresses only packets whose bound fits its area, and sends the
    // others plain, keeps the partner's decoder in step.
    static uint64_t maxEncodedLength(uint32_t inputLength);

    uint32_t nextCode = LZW_FIRST_ENTRY;
    uint32_t codeWidth = 9;
    uint32_t growthLimit = 511;
    uint32_t tablesReady = 0;

    // Encoder only (compression/lzw_string_index.h): pairCodes[p * 256 + c]
    // is the code of the entry (p, c) for a literal p, or 0; the other
    // entries are indexed by the content of their strings, indexKeys holding
    // each slot's pair and indexCodes beside it the pair's code.
    std::unique_ptr<uint16_t[]> pairCodes;
    std::unique_ptr<uint32_t[]> indexKeys;
    std::unique_ptr<uint16_t[]> indexCodes;

    // Decoder only: each entry's prefix code and byte, indexed by its code.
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
    // of a failed prepareEncoderIndex or prepareTables; prepareDecoderAreas
    // keeps what it did allocate. Either way the next call tries again.
    bool prepareEncoderIndex();
    bool prepareTables();
    bool prepareDecoderAreas();
};

}  // namespace zv::compression
