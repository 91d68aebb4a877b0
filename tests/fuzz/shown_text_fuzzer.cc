// Outside text as shown to a user, for any bytes: the result is valid UTF-8,
// holds no character the filter hides (checked against an independent list of
// the characters that can break, reorder or hide text), is never longer than
// the input, and equals the input when there was nothing to hide.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/shown_text.h"

namespace {

// Characters that must never reach the user, listed apart from the filter's
// own table: controls, line breaks, bidi controls and marks, invisible
// characters, the BOM and the tags.
bool mustNotShow(uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x061C ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF ||
           (c >= 0xE0000 && c <= 0xE007F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string shown = zv::text::shownText(input);
    if (shown.size() > input.size()) {
        std::abort();
    }
    bool changed = false;
    const auto* p = reinterpret_cast<const unsigned char*>(shown.data());
    for (size_t i = 0; i < shown.size();) {
        uint32_t codePoint = 0;
        const size_t length = zv::text::decodeUtf8(p + i, shown.size() - i, &codePoint);
        if (length == 0 || zv::text::isHiddenCodePoint(codePoint) || mustNotShow(codePoint)) {
            std::abort();
        }
        i += length;
    }
    // Nothing to hide: the input comes back unchanged.
    const auto* q = reinterpret_cast<const unsigned char*>(input.data());
    for (size_t i = 0; i < input.size() && !changed;) {
        uint32_t codePoint = 0;
        const size_t length = zv::text::decodeUtf8(q + i, input.size() - i, &codePoint);
        changed = length == 0 || zv::text::isHiddenCodePoint(codePoint);
        i += length;
    }
    if (!changed && shown != input) {
        std::abort();
    }
    return 0;
}
