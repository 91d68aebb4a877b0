#include "text/shown_text.h"

#include <iterator>

namespace zv::text {
namespace {

struct Range {
    uint32_t first;
    uint32_t last;
};

// Cc, Cf, Zl and Zp, in order (Cf as of Unicode 15.1; the whole tag block).
constexpr Range kHidden[] = {
    {0x0000, 0x001F},    // C0 controls
    {0x007F, 0x009F},    // DEL and the C1 controls (NEL is U+0085)
    {0x00AD, 0x00AD},    // soft hyphen
    {0x0600, 0x0605},    // Arabic number signs
    {0x061C, 0x061C},    // Arabic letter mark (ALM)
    {0x06DD, 0x06DD},    // Arabic end of ayah
    {0x070F, 0x070F},    // Syriac abbreviation mark
    {0x0890, 0x0891},    // Arabic pound and piastre marks above
    {0x08E2, 0x08E2},    // Arabic disputed end of ayah
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x200B, 0x200F},    // zero-width space, non-joiner, joiner; LRM, RLM
    {0x2028, 0x202E},    // line and paragraph separators; LRE, RLE, PDF, LRO, RLO
    {0x2060, 0x2064},    // word joiner and the invisible operators
    {0x2066, 0x206F},    // LRI, RLI, FSI, PDI and the deprecated format characters
    {0xFEFF, 0xFEFF},    // zero-width no-break space (BOM)
    {0xFFF9, 0xFFFB},    // interlinear annotation
    {0x110BD, 0x110BD},  // Kaithi number sign
    {0x110CD, 0x110CD},  // Kaithi number sign above
    {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol beam and phrase controls
    {0xE0000, 0xE007F},  // tags
};

}  // namespace

bool isHiddenCodePoint(uint32_t codePoint) {
    // Few ranges: a linear search that stops at the first range past the
    // code point is as quick as a binary one here.
    for (const Range& range : kHidden) {
        if (codePoint < range.first) {
            return false;
        }
        if (codePoint <= range.last) {
            return true;
        }
    }
    return false;
}

size_t decodeUtf8(const unsigned char* data, size_t left, uint32_t* codePoint) {
    if (left == 0) {
        return 0;
    }
    const unsigned char lead = data[0];
    size_t length;
    uint32_t minimum;
    uint32_t value;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        minimum = 0x80;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        minimum = 0x800;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        minimum = 0x10000;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (left < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((data[i] & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (data[i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *codePoint = value;
    return length;
}

std::string shownText(const char* data, size_t length) {
    std::string shown;
    shown.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    size_t left = length;
    while (left > 0) {
        uint32_t codePoint = 0;
        size_t size = decodeUtf8(p, left, &codePoint);
        if (size == 0 || isHiddenCodePoint(codePoint)) {
            // A character that is hidden goes as one "?"; a byte that starts
            // none goes alone, so the next byte is looked at afresh.
            shown.push_back('?');
            size = size == 0 ? 1 : size;
        } else {
            shown.append(reinterpret_cast<const char*>(p), size);
        }
        p += size;
        left -= size;
    }
    return shown;
}

std::string shownText(const std::string& text) {
    return shownText(text.data(), text.size());
}

}  // namespace zv::text
