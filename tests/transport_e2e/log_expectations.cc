/*
 * Checks logged buffers against expected ones and returns the differences as text, empty for a
 * match. compareSeries pairs the two lists by position and hands each pair to mismatch, which uses
 * compressedPrefix for items expected in compressed form. Nothing here asserts, so the caller
 * decides what a difference means.
 */
#include "tests/transport_e2e/log_expectations.h"

#include <cstdio>

namespace zv::e2e {

// The length goes in low byte first: 3000 is 0x0BB8, so the result is 0000FFFFB80B0000.
std::string compressedPrefix(uint32_t originalLength) {
    // Sixteen hex digits and the terminating null.
    char text[17];
    std::snprintf(text, sizeof text, "0000FFFF%02X%02X%02X%02X", originalLength & 0xFF,
                  (originalLength >> 8) & 0xFF, (originalLength >> 16) & 0xFF,
                  (originalLength >> 24) & 0xFF);
    return text;
}

std::string mismatch(const LoggedBuffer& record, const ExpectedBuffer& expected) {
    if (record.kind != expected.kind || record.sequenceOrStatus != expected.sequenceOrStatus ||
        record.items.size() != expected.items.size()) {
        return "logged " + describe(record) + ", expected kind=" + std::to_string(expected.kind) +
               " value=" + std::to_string(expected.sequenceOrStatus) + " with " +
               std::to_string(expected.items.size()) + " items";
    }
    // The size check above makes i valid in both lists.
    for (size_t i = 0; i < expected.items.size(); ++i) {
        const LoggedItem& item = record.items[i];
        const ExpectedItem& want = expected.items[i];
        // The log may hold only an item's first bytes, so its length must also be half the number
        // of expected hex digits.
        if (want.form == ExpectedItem::Form::kExact) {
            if (item.hex != want.hex || item.length * 2 != want.hex.size()) {
                return "item " + std::to_string(i) + " of " + describe(record) + " is not " +
                       want.hex;
            }
        } else if (item.length <= 8 ||
                   item.hex.compare(0, 16, compressedPrefix(want.original)) != 0) {
            return "item " + std::to_string(i) + " of " + describe(record) +
                   " is not a compressed packet of " + std::to_string(want.original) + " bytes";
        }
    }
    return "";
}

std::string compareSeries(const std::vector<LoggedBuffer>& records,
                          const std::vector<ExpectedBuffer>& expected) {
    std::string report;
    // Runs to the end of the longer list. A record lost in the middle shifts the later pairs,
    // which may then be reported too.
    for (size_t i = 0; i < records.size() || i < expected.size(); ++i) {
        if (i >= records.size()) {
            report += "missing #" + std::to_string(i) + "\n";
        } else if (i >= expected.size()) {
            report += "unexpected #" + std::to_string(i) + ": " + describe(records[i]) + "\n";
        } else {
            const std::string difference = mismatch(records[i], expected[i]);
            if (!difference.empty()) {
                report += "#" + std::to_string(i) + ": " + difference + "\n";
            }
        }
    }
    return report;
}

}  // namespace zv::e2e
