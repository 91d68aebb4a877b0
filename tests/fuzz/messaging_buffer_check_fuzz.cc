// Fuzzes the validation of received buffers: whatever the bytes, checkBuffer
// reads nothing outside them, and what it accepts really is inside. The check
// of a lent buffer's head (checkBufferHead) reads nothing beyond the head, is
// checkBuffer for a whole head, and never accepts what checkBuffer refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "messaging/buffer_check.h"
#include "messaging/little_endian.h"

using zv::messaging::BufferFault;
using zv::messaging::BufferNames;
using zv::messaging::checkBuffer;
using zv::messaging::checkBufferHead;
using zv::messaging::readU16Le;
using zv::messaging::readU32Le;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that a read past the end is caught.
    std::vector<uint8_t> copy(data, data + size);
    const uint8_t* bytes = copy.empty() ? nullptr : copy.data();
    BufferNames names;
    const BufferFault whole = checkBuffer(bytes, copy.size(), &names);
    if (checkBufferHead(bytes, copy.size(), copy.size(), nullptr) != whole) {
        std::abort();
    }
    // Heads of every length up to the first 300 bytes, each in an exact-size
    // copy of its own.
    for (size_t headLength = 0; headLength <= size && headLength <= 300; ++headLength) {
        std::vector<uint8_t> head(data, data + headLength);
        BufferNames headNames;
        if (checkBufferHead(head.empty() ? nullptr : head.data(), head.size(), size, &headNames) ==
                BufferFault::kNone &&
            (whole != BufferFault::kNone || headNames.sender != names.sender ||
             headNames.addressee != names.addressee)) {
            std::abort();
        }
    }
    if (whole != BufferFault::kNone) {
        return 0;
    }
    // Accepted: everything a reader of the format would touch lies inside.
    const char* begin = reinterpret_cast<const char*>(bytes);
    const char* end = begin + size;
    if (names.sender.data() < begin || names.sender.data() + names.sender.size() >= end ||
        names.addressee.data() < begin || names.addressee.data() + names.addressee.size() >= end ||
        std::strlen(names.sender.data()) != names.sender.size() ||
        std::strlen(names.addressee.data()) != names.addressee.size()) {
        std::abort();
    }
    const uint32_t count = readU16Le(bytes + 22);
    const size_t table = readU16Le(bytes + 24);
    size_t at = readU16Le(bytes + 26);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = readU32Le(bytes + table + 4 * i);
        if (at + length > size) {
            std::abort();
        }
        at += length;
    }
    return 0;
}
