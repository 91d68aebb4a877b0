/*
 * Moves messages between plain byte vectors and library-allocated buffers, and builds them from
 * hex text or from separate fields. A vector from makeBuffer or fromHex can go through libraryCopy
 * to become an owned buffer, and bytesOf turns such a buffer back into a vector. The functions
 * share no state.
 */
#include "tests/ipc/test_buffers.h"

#include <cctype>
#include <cstring>

namespace zv::ipc::testing {

// The length comes from the buffer's own header, so the pointer must be non-null and the header
// already filled in.
Bytes bytesOf(const MessageBufferPtr& buffer) {
    const uint8_t* p = buffer.get();
    return Bytes(p, p + statedTotalLength(p));
}

// Yields an empty pointer when the allocation fails.
MessageBufferPtr libraryCopy(const Bytes& bytes) {
    MessageBufferPtr buffer(allocateBuffer(static_cast<uint32_t>(bytes.size())));
    if (buffer) {
        std::memcpy(buffer.get(), bytes.data(), bytes.size());
    }
    return buffer;
}

Bytes fromHex(const std::string& text) {
    Bytes bytes;
    std::string digits;
    // Any non-hex character is skipped, even between two digits of a pair, and a lone last digit
    // is dropped: "3 7 0" gives the single byte 0x37.
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits.push_back(c);
            if (digits.size() == 2) {
                bytes.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
                digits.clear();
            }
        }
    }
    return bytes;
}

Bytes makeBuffer(uint16_t kind, const std::string& sender, const std::string& addressee,
                 uint32_t sequenceOrStatus, uint32_t correlationId,
                 const std::vector<Bytes>& items) {
    // Both name lengths count the terminating NUL, which the copies from c_str() below include.
    const size_t l1 = sender.size() + 1;
    const size_t l2 = addressee.size() + 1;
    const size_t table = kBufferHeaderLength + l1 + l2;
    // One 32-bit length per item precedes the data. With names "A" and "B" and items of 3 and 0
    // bytes, the table starts 4 bytes past the header, the data 12, and the total is header plus
    // 15.
    const size_t data = table + 4 * items.size();
    size_t total = data;
    for (const Bytes& item : items) {
        total += item.size();
    }
    Bytes bytes(total, 0);
    BufferHeader header;
    header.totalLength = static_cast<uint32_t>(total);
    header.kind = kind;
    header.senderNameLength = static_cast<uint16_t>(l1);
    header.senderNameOffset = kBufferHeaderLength;
    header.addresseeNameLength = static_cast<uint16_t>(l2);
    header.addresseeNameOffset = static_cast<uint16_t>(kBufferHeaderLength + l1);
    header.sequenceOrStatus = sequenceOrStatus;
    header.itemCount = static_cast<uint16_t>(items.size());
    header.lengthTableOffset = static_cast<uint16_t>(table);
    header.itemDataOffset = static_cast<uint16_t>(data);
    header.correlationId = correlationId;
    encodeHeader(header, bytes.data());
    std::memcpy(bytes.data() + kBufferHeaderLength, sender.c_str(), l1);
    std::memcpy(bytes.data() + kBufferHeaderLength + l1, addressee.c_str(), l2);
    size_t at = data;
    for (size_t i = 0; i < items.size(); ++i) {
        writeU32Le(bytes.data() + table + 4 * i, static_cast<uint32_t>(items[i].size()));
        // An empty vector's data() may be null, which memcpy must not get; the item still has its
        // zero in the table.
        if (!items[i].empty()) {
            std::memcpy(bytes.data() + at, items[i].data(), items[i].size());
        }
        at += items[i].size();
    }
    return bytes;
}

}  // namespace zv::ipc::testing
