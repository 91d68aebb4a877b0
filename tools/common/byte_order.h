// Little-endian numbers in host packets, written and read byte by byte so
// that no struct is ever laid over a buffer.
#pragma once

#include <cstdint>

namespace zv::tools {

void putU16(uint8_t* at, uint16_t value);
void putU32(uint8_t* at, uint32_t value);
void putU64(uint8_t* at, uint64_t value);
uint16_t getU16(const uint8_t* at);
uint32_t getU32(const uint8_t* at);
uint64_t getU64(const uint8_t* at);

}  // namespace zv::tools
