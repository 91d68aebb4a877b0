/*
 * Splits 16, 32 and 64-bit numbers into bytes and joins them again by shifting, lowest byte first,
 * so the result does not depend on the host's byte order or on alignment.
 */
#include "tools/common/byte_order.h"

namespace zv::tools {
namespace {

template <typename T>
void putLittleEndian(uint8_t* at, T value) {
    for (unsigned i = 0; i < sizeof(T); ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

template <typename T>
T getLittleEndian(const uint8_t* at) {
    T value = 0;
    for (unsigned i = 0; i < sizeof(T); ++i) {
        // The byte is widened to T before the shift: as an int it could not be shifted by 56.
        value = static_cast<T>(value | static_cast<T>(static_cast<T>(at[i]) << (8 * i)));
    }
    return value;
}

}  // namespace

void putU16(uint8_t* at, uint16_t value) {
    putLittleEndian(at, value);
}
void putU32(uint8_t* at, uint32_t value) {
    putLittleEndian(at, value);
}
void putU64(uint8_t* at, uint64_t value) {
    putLittleEndian(at, value);
}
uint16_t getU16(const uint8_t* at) {
    return getLittleEndian<uint16_t>(at);
}
uint32_t getU32(const uint8_t* at) {
    return getLittleEndian<uint32_t>(at);
}
uint64_t getU64(const uint8_t* at) {
    return getLittleEndian<uint64_t>(at);
}

}  // namespace zv::tools
