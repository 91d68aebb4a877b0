// What the recording messaging library writes about one buffer: a summary
// read from the buffer's own header, and the one log line made from it.
//
// A line is space-separated, its first word the direction ("out": handed to
// EnqueueMessage; "in": received by a node callback), then KEY=VALUE words:
//   node=NAME kind=K sequenceOrStatus=N corr=N from=SENDER to=ADDRESSEE
//   items=COUNT item=LEN:HEX ... [result=accepted|refused|dropped]
// with one item= word per item, in order, HEX being the item's first bytes
// (at most the configured number) in upper-case hexadecimal. Names are written
// with every byte outside printable ASCII, space and '%' as %XX, so a word
// never holds white space. A buffer whose header or tables do not fit its
// totalLength is written as "kind=malformed".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zv::recording {

inline constexpr uint32_t kHeaderLength = 32;
inline constexpr uint16_t kKindRequest = 0;
inline constexpr uint16_t kKindReply = 1;
inline constexpr uint16_t kKindEchoRequest = 2;
inline constexpr uint16_t kKindEchoReply = 3;

struct ItemSummary {
    uint32_t length = 0;
    std::string hex;  // the first bytes, upper-case, no separators
};

struct BufferSummary {
    bool wellFormed = false;
    uint32_t totalLength = 0;
    uint16_t kind = 0;
    uint32_t sequenceOrStatus = 0;
    uint32_t correlationId = 0;
    std::string sender;
    std::string addressee;
    std::vector<ItemSummary> items;
};

// Reads the buffer's header, names and item table. bytes holds at least
// `available` readable bytes; nothing beyond min(available, totalLength) is
// read. hexBytes bounds each item's hex prefix.
BufferSummary summarizeBuffer(const uint8_t* bytes, size_t available, size_t hexBytes);

// The log line for one buffer, ending in '\n'. result may be null (no
// result= word).
std::string formatRecord(const char* direction, const std::string& node,
                         const BufferSummary& summary, const char* result);

// Name text as written in a line (see the top of the file).
std::string escapeName(const std::string& name);

}  // namespace zv::recording
