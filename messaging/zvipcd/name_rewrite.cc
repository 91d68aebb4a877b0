/*
 * Appends a copy of a message buffer with new names to a vector, laid out as header, sender,
 * addressee, item length table and item data. Sizes are worked out and checked before the vector
 * grows, so a refusal leaves *out as it was.
 */
#include "messaging/zvipcd/name_rewrite.h"

#include <cstring>

#include "messaging/little_endian.h"

namespace zv::zvipcd {
namespace {

using messaging::readU16Le;
using messaging::readU32Le;
using messaging::writeU16Le;
using messaging::writeU32Le;

constexpr size_t kHeader = 32;

}  // namespace

bool appendRenamed(const uint8_t* buffer, size_t length, std::string_view sender,
                   std::string_view addressee, size_t maxLength, std::vector<uint8_t>* out) {
    if (length < kHeader) {
        return false;
    }
    // One more for the zero byte that ends each name.
    const size_t senderLength = sender.size() + 1;
    const size_t addresseeLength = addressee.size() + 1;
    const size_t itemCount = readU16Le(buffer + 22);
    const size_t oldTable = readU16Le(buffer + 24);
    const size_t oldData = readU16Le(buffer + 26);
    uint64_t itemBytes = 0;
    for (size_t i = 0; i < itemCount; ++i) {
        itemBytes += readU32Le(buffer + oldTable + 4 * i);
    }
    // Names of 4 and 1 characters take 5 and 2 bytes, so the table starts at 39; with two items
    // the data starts at 47.
    const size_t table = kHeader + senderLength + addresseeLength;
    const size_t data = table + 4 * itemCount;
    // Lengths and offsets go into 16-bit fields. data is the largest offset, so testing it covers
    // table too.
    if (senderLength > 0xffff || addresseeLength > 0xffff || data > 0xffff ||
        data + itemBytes > maxLength) {
        return false;
    }
    const size_t total = data + static_cast<size_t>(itemBytes);
    const size_t start = out->size();
    out->resize(start + total);
    // Taken after the resize, which may move the storage.
    uint8_t* to = out->data() + start;
    std::memcpy(to, buffer, kHeader);
    writeU32Le(to, static_cast<uint32_t>(total));
    writeU16Le(to + 8, static_cast<uint16_t>(senderLength));
    writeU16Le(to + 10, static_cast<uint16_t>(kHeader));
    writeU16Le(to + 12, static_cast<uint16_t>(addresseeLength));
    writeU16Le(to + 14, static_cast<uint16_t>(kHeader + senderLength));
    // A buffer without items may have both offsets zero, and the copy keeps that form.
    const bool keepZeroOffsets = itemCount == 0 && oldTable == 0 && oldData == 0;
    writeU16Le(to + 24, keepZeroOffsets ? 0 : static_cast<uint16_t>(table));
    writeU16Le(to + 26, keepZeroOffsets ? 0 : static_cast<uint16_t>(data));
    std::memcpy(to + kHeader, sender.data(), sender.size());
    to[kHeader + sender.size()] = 0;
    std::memcpy(to + kHeader + senderLength, addressee.data(), addressee.size());
    to[kHeader + senderLength + addressee.size()] = 0;
    if (itemCount > 0) {
        std::memcpy(to + table, buffer + oldTable, 4 * itemCount);
        std::memcpy(to + data, buffer + oldData, static_cast<size_t>(itemBytes));
    }
    return true;
}

}  // namespace zv::zvipcd
