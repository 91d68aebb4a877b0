// Comparing what the recorder logged with what a test expects, message by
// message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/transport_e2e/record_log_reader.h"

namespace zv::e2e {

// One item as expected: the whole packet (its hex), or a compressed form of a
// packet of the given length (the 0xFFFF0000 mark, the length, some code).
struct ExpectedItem {
    enum class Form { kExact, kCompressed };
    Form form = Form::kExact;
    std::string hex;        // kExact: the whole item
    uint32_t original = 0;  // kCompressed: the uncompressed length
};

inline ExpectedItem exact(const std::string& hex) {
    return ExpectedItem{ExpectedItem::Form::kExact, hex, 0};
}
inline ExpectedItem compressed(uint32_t originalLength) {
    return ExpectedItem{ExpectedItem::Form::kCompressed, "", originalLength};
}

struct ExpectedBuffer {
    int kind;
    uint32_t sequenceOrStatus;
    std::vector<ExpectedItem> items;
};

// Empty when record matches expected, else what differs.
std::string mismatch(const LoggedBuffer& record, const ExpectedBuffer& expected);

// Empty when the records match the expectations one by one and in order.
std::string compareSeries(const std::vector<LoggedBuffer>& records,
                          const std::vector<ExpectedBuffer>& expected);

// The CompressedPacket mark and length as the log shows an item's first bytes.
std::string compressedPrefix(uint32_t originalLength);

}  // namespace zv::e2e
