// Checks the setting number parser against an independent reading of the
// same text: accepted exactly when the text is decimal digits or 0x/0X with
// hex digits, with the same value, at most 32 bits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "trace/trace_settings.h"

namespace {

bool referenceParse(const std::string& text, uint32_t* value) {
    size_t start = 0;
    bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex) {
        start = 2;
    }
    if (start >= text.size()) {
        return false;
    }
    for (size_t i = start; i < text.size(); ++i) {
        char c = text[i];
        bool digit =
            (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!digit) {
            return false;
        }
    }
    // Strip leading zeros so that the length test below decides overflow.
    size_t first = start;
    while (first + 1 < text.size() && text[first] == '0') {
        ++first;
    }
    std::string digits = text.substr(first);
    if (digits.size() > (hex ? 8u : 10u)) {
        return false;
    }
    unsigned long long parsed = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (parsed > 0xFFFFFFFFull) {
        return false;
    }
    *value = static_cast<uint32_t>(parsed);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) {
        return 0;
    }
    uint32_t got = 0;
    uint32_t expected = 0;
    bool accepted = zv::trace::parseSettingNumber(text.c_str(), &got);
    bool valid = referenceParse(text, &expected);
    if (accepted != valid || (accepted && got != expected)) {
        std::abort();
    }
    return 0;
}
