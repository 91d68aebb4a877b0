/*
 * Converts between a BufferLayout and the flat bytes of a message, and makes items whose content
 * can be checked after transport. A message is a 32-byte header, two NUL-terminated names, a table
 * of 32-bit item lengths and then the item bytes without gaps. Building computes these positions
 * first and stores them in the header; reading follows the stored positions. The integer helpers
 * do no bounds check, so the caller must keep offset plus width inside the buffer.
 */
#include "tests/messaging/test_buffers.h"

#include <cstring>

#include "messaging/little_endian.h"

namespace zv::messaging::test {

void putU16(std::vector<uint8_t>& buffer, size_t offset, uint16_t value) {
    writeU16Le(buffer.data() + offset, value);
}

void putU32(std::vector<uint8_t>& buffer, size_t offset, uint32_t value) {
    writeU32Le(buffer.data() + offset, value);
}

uint16_t getU16(const uint8_t* data, size_t offset) {
    return readU16Le(data + offset);
}
uint32_t getU32(const uint8_t* data, size_t offset) {
    return readU32Le(data + offset);
}

std::vector<uint8_t> makeBuffer(const BufferLayout& layout) {
    // The stored name lengths count the terminating NUL. With sender "A", addressee "BC" and items
    // of 4 and 0 bytes, the lengths are 2 and 3, the table starts at 37, the data at 45, and the
    // total is 49.
    const size_t senderLength = layout.sender.size() + 1;
    const size_t addresseeLength = layout.addressee.size() + 1;
    const size_t tableOffset = 32 + senderLength + addresseeLength;
    const size_t dataOffset = tableOffset + 4 * layout.items.size();
    size_t total = dataOffset;
    for (const auto& item : layout.items) {
        total += item.size();
    }
    std::vector<uint8_t> buffer(total, 0);
    putU32(buffer, field::kTotalLength, static_cast<uint32_t>(total));
    putU16(buffer, field::kHeaderLength, 32);
    putU16(buffer, field::kKind, layout.kind);
    putU16(buffer, field::kSenderNameLength, static_cast<uint16_t>(senderLength));
    putU16(buffer, field::kSenderNameOffset, 32);
    putU16(buffer, field::kAddresseeNameLength, static_cast<uint16_t>(addresseeLength));
    // Offsets are 16-bit fields, so the names and the length table together must end below 65536;
    // the total is 32-bit.
    putU16(buffer, field::kAddresseeNameOffset, static_cast<uint16_t>(32 + senderLength));
    putU32(buffer, field::kSequenceOrStatus, layout.sequenceOrStatus);
    putU16(buffer, field::kItemCount, static_cast<uint16_t>(layout.items.size()));
    putU16(buffer, field::kLengthTableOffset, static_cast<uint16_t>(tableOffset));
    putU16(buffer, field::kItemDataOffset, static_cast<uint16_t>(dataOffset));
    putU32(buffer, field::kCorrelationId, layout.correlationId);
    std::memcpy(buffer.data() + 32, layout.sender.c_str(), senderLength);
    std::memcpy(buffer.data() + 32 + senderLength, layout.addressee.c_str(), addresseeLength);
    size_t at = dataOffset;
    for (size_t i = 0; i < layout.items.size(); ++i) {
        putU32(buffer, tableOffset + 4 * i, static_cast<uint32_t>(layout.items[i].size()));
        // An empty item still has its table entry, but its data() may be null, which memcpy must
        // not be given.
        if (!layout.items[i].empty()) {
            std::memcpy(buffer.data() + at, layout.items[i].data(), layout.items[i].size());
        }
        at += layout.items[i].size();
    }
    return buffer;
}

bool readBuffer(const uint8_t* data, size_t size, BufferLayout* layout) {
    // The size test comes first because the header fields are read without further checks.
    if (size < 32 || getU32(data, field::kTotalLength) != size) {
        return false;
    }
    // Filled separately, so *layout keeps its old content when an item is refused.
    BufferLayout out;
    out.kind = getU16(data, field::kKind);
    // The string is read up to its NUL; the stored name length is not consulted, so the terminator
    // has to be present.
    out.sender = reinterpret_cast<const char*>(data + getU16(data, field::kSenderNameOffset));
    out.addressee = reinterpret_cast<const char*>(data + getU16(data, field::kAddresseeNameOffset));
    out.sequenceOrStatus = getU32(data, field::kSequenceOrStatus);
    out.correlationId = getU32(data, field::kCorrelationId);
    const size_t count = getU16(data, field::kItemCount);
    const size_t table = getU16(data, field::kLengthTableOffset);
    size_t at = getU16(data, field::kItemDataOffset);
    for (size_t i = 0; i < count; ++i) {
        const size_t length = getU32(data, table + 4 * i);
        if (at + length > size) {
            return false;
        }
        out.items.emplace_back(data + at, data + at + length);
        at += length;
    }
    *layout = std::move(out);
    return true;
}

std::vector<uint8_t> numberedItem(uint32_t number, size_t size) {
    // A size below 4 is raised to 4, since the number itself needs that room.
    std::vector<uint8_t> item(size < 4 ? 4 : size);
    writeU32Le(item.data(), number);
    for (size_t i = 4; i < item.size(); ++i) {
        // The pattern depends on position and number, so shifted or mixed-up bytes show. For
        // number 1, byte 4 is (524 + 1) & 0xff = 13.
        item[i] = static_cast<uint8_t>((i * 131 + number) & 0xff);
    }
    return item;
}

uint32_t itemNumber(const std::vector<uint8_t>& item) {
    // An item too short to hold a number gives 0xffffffff, so that value should not be used as a
    // real number.
    return item.size() < 4 ? 0xffffffffu : readU32Le(item.data());
}

bool numberedItemIntact(const std::vector<uint8_t>& item) {
    if (item.size() < 4) {
        return false;
    }
    const uint32_t number = itemNumber(item);
    for (size_t i = 4; i < item.size(); ++i) {
        if (item[i] != static_cast<uint8_t>((i * 131 + number) & 0xff)) {
            return false;
        }
    }
    return true;
}

}  // namespace zv::messaging::test
