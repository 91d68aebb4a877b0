// Strict parsing of the unsigned numbers of the settings: decimal, or hex with
// a 0x/0X prefix; no sign, no white space, nothing after the digits, no
// overflow. Anything else is malformed.
#pragma once

#include <cstdint>
#include <string_view>

namespace zv::platform {

bool parseUnsigned64(std::string_view text, uint64_t* value);
bool parseUnsigned32(std::string_view text, uint32_t* value);

}  // namespace zv::platform
