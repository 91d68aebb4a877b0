/*
 * Reads the text digit by digit and gives up at the first character or step that does not fit,
 * leaving *value untouched on failure.
 */
#include "platform/number_text.h"

namespace zv::platform {

bool parseUnsigned64(std::string_view text, uint64_t* value) {
    unsigned base = 10;
    // A bare "0x" is too short to count as a prefix, so it is read as decimal and refused at the
    // x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return false;
    }
    uint64_t result = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        // Tested before multiplying, as unsigned overflow wraps silently. After
        // 1844674407370955161 in decimal, a 5 still fits and a 6 is refused.
        if (result > (UINT64_MAX - digit) / base) {
            return false;
        }
        result = result * base + digit;
    }
    *value = result;
    return true;
}

bool parseUnsigned32(std::string_view text, uint32_t* value) {
    uint64_t wide = 0;
    if (!parseUnsigned64(text, &wide) || wide > UINT32_MAX) {
        return false;
    }
    *value = static_cast<uint32_t>(wide);
    return true;
}

}  // namespace zv::platform
