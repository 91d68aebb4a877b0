/*
 * Parses a raw message buffer into a summary and renders that summary as one line of text.
 * summarizeBuffer reads the fixed header, then checks offsets and lengths against the buffer
 * before following them, and returns at the first that does not fit. Because wellFormed is set
 * last, an early return may leave header fields, names or some items filled in. formatRecord
 * therefore tests that flag before it uses anything but the total length.
 */
#include "tests/recording_ipc/record_format.h"

#include <cstdio>

namespace zv::recording {
namespace {

// Low byte first, whatever the host's byte order or the pointer's alignment: 34 12 reads as
// 0x1234.
uint16_t readU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The NUL-terminated text at offset, within [offset, offset + length); false
// when it lies outside the buffer or has no NUL there.
bool readName(const uint8_t* bytes, size_t size, uint32_t offset, uint32_t length,
              std::string* out) {
    // offset is tested before the subtraction, so size - offset cannot wrap, as offset + length
    // could. With size 40 and offset 36, a length of 5 exceeds the 4 bytes left and is refused.
    if (length == 0 || offset < kHeaderLength || offset > size || length > size - offset) {
        return false;
    }
    const uint8_t* start = bytes + offset;
    for (uint32_t i = 0; i < length; ++i) {
        if (start[i] == 0) {
            // The first NUL ends the name, even when length covers more bytes.
            out->assign(reinterpret_cast<const char*>(start), i);
            return true;
        }
    }
    return false;
}

void appendHex(std::string* out, const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count; ++i) {
        out->push_back(kDigits[bytes[i] >> 4]);
        out->push_back(kDigits[bytes[i] & 0x0F]);
    }
}

}  // namespace

BufferSummary summarizeBuffer(const uint8_t* bytes, size_t available, size_t hexBytes) {
    BufferSummary summary;
    // The fixed reads below reach up to byte 31, so a shorter buffer is left unread and the
    // summary keeps its defaults.
    if (bytes == nullptr || available < kHeaderLength) {
        return summary;
    }
    summary.totalLength = readU32(bytes);
    summary.kind = readU16(bytes + 6);
    summary.sequenceOrStatus = readU32(bytes + 18);
    summary.correlationId = readU32(bytes + 28);
    // Past the next check this equals totalLength, so readable bytes after the message's own end
    // do not count.
    const size_t size = summary.totalLength < available ? summary.totalLength : available;
    if (summary.totalLength < kHeaderLength || summary.totalLength > available ||
        readU16(bytes + 4) != kHeaderLength) {
        return summary;
    }
    // In the header each name's length comes before its offset: 8 then 10 for the sender, 12 then
    // 14 for the addressee.
    if (!readName(bytes, size, readU16(bytes + 10), readU16(bytes + 8), &summary.sender) ||
        !readName(bytes, size, readU16(bytes + 14), readU16(bytes + 12), &summary.addressee)) {
        return summary;
    }
    const uint16_t count = readU16(bytes + 22);
    // With no items, the table and data offsets are not examined.
    if (count > 0) {
        const uint32_t tableOffset = readU16(bytes + 24);
        const uint32_t dataOffset = readU16(bytes + 26);
        // Each table entry is a 4-byte length, so 3 items need 12 bytes from tableOffset on.
        if (tableOffset < kHeaderLength || tableOffset > size || size - tableOffset < 4u * count ||
            dataOffset > size) {
            return summary;
        }
        size_t position = dataOffset;
        for (uint16_t i = 0; i < count; ++i) {
            ItemSummary item;
            item.length = readU32(bytes + tableOffset + 4u * i);
            // position starts within size and grows only by lengths that fit, so the subtraction
            // cannot wrap. With size 100 and position 90, a length of 11 is refused.
            if (item.length > size - position) {
                return summary;
            }
            appendHex(&item.hex, bytes + position, item.length < hexBytes ? item.length : hexBytes);
            // Advances by the full length even when the hex was cut short, since items lie end to
            // end.
            position += item.length;
            summary.items.push_back(std::move(item));
        }
    }
    summary.wellFormed = true;
    return summary;
}

std::string escapeName(const std::string& name) {
    std::string out;
    // As unsigned char, bytes from 0x80 up compare as large values and print as two digits.
    for (unsigned char c : name) {
        if (c <= 0x20 || c >= 0x7F || c == '%') {
            // Room for the percent sign, two digits and the NUL: a space becomes %20.
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", c);
            out += code;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string formatRecord(const char* direction, const std::string& node,
                         const BufferSummary& summary, const char* result) {
    std::string line = direction;
    line += " node=" + escapeName(node);
    if (!summary.wellFormed) {
        line += " kind=malformed totalLength=" + std::to_string(summary.totalLength);
    } else {
        line += " kind=" + std::to_string(summary.kind);
        line += " sequenceOrStatus=" + std::to_string(summary.sequenceOrStatus);
        line += " corr=" + std::to_string(summary.correlationId);
        line += " from=" + escapeName(summary.sender);
        line += " to=" + escapeName(summary.addressee);
        line += " items=" + std::to_string(summary.items.size());
        for (const ItemSummary& item : summary.items) {
            // An empty item still gets its word, as item=0: with nothing after the colon.
            line += " item=" + std::to_string(item.length) + ":" + item.hex;
        }
    }
    if (result != nullptr) {
        line += " result=";
        line += result;
    }
    line += '\n';
    return line;
}

}  // namespace zv::recording
