// The texts a consent box shows come partly from the partner (the sender's
// name). Checks, for any name, format and buffer size, that the composed text
// stays in its buffer, is terminated, is valid UTF-8 whenever the format is,
// keeps the body whole whenever it fits, that nothing of the name can break
// the question into lines, reorder or hide it (no control, format character,
// line or paragraph separator survives), and that the filtered text the box
// shows holds no terminal controls and only valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/prompt_provider.h"
#include "text/shown_text.h"
#include "transport/consent_prompt.h"

namespace {

// Length of the valid UTF-8 character at s[i], 0 when there is none.
size_t characterLength(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t length = c < 0x80             ? 1
                    : (c & 0xE0) == 0xC0 ? 2
                    : (c & 0xF0) == 0xE0 ? 3
                    : (c & 0xF8) == 0xF0 ? 4
                                         : 0;
    if (length == 0 || i + length > s.size()) {
        return 0;
    }
    uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (d & 0x3F);
    }
    static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool isValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        size_t length = characterLength(s, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

// Characters a partner's name must never bring into the question, listed
// apart from the filter's own table.
bool mustNotShow(uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x061C ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF ||
           (c >= 0xE0000 && c <= 0xE007F);
}

// With a body of plain characters, every character of the whole text is one
// the user may see.
void checkNameCannotDressUpTheQuestion(const std::string& name, size_t capacity) {
    std::vector<char> buffer(capacity);
    size_t length =
        zv::transport::composeConsentText(name.c_str(), "(%d)", 15, buffer.data(), capacity);
    const auto* p = reinterpret_cast<const unsigned char*>(buffer.data());
    for (size_t i = 0; i < length;) {
        uint32_t codePoint = 0;
        size_t size = zv::text::decodeUtf8(p + i, length - i, &codePoint);
        if (size == 0 || mustNotShow(codePoint) || zv::text::isHiddenCodePoint(codePoint)) {
            std::abort();
        }
        i += size;
    }
    // The name is shown whole, character by character, whenever it fits.
    std::string shown =
        zv::text::shownText(name.data(), zv::transport::consentNameLength(name.c_str()));
    if (shown.size() + 6 <= capacity - 1 &&
        std::string(buffer.data(), length) != shown + ": (15)") {
        std::abort();
    }
}

void checkDisplayable(const std::string& input) {
    std::string shown = zv::platform::displayableText(input.c_str());
    if (!isValidUtf8(shown)) {
        std::abort();
    }
    for (size_t i = 0; i < shown.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(shown[i]);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
            std::abort();
        }
        if (c == 0xC2 && i + 1 < shown.size()) {
            unsigned char next = static_cast<unsigned char>(shown[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                std::abort();  // a C1 control
            }
        }
    }
    // Text with nothing to disarm is shown as it is.
    bool harmless = isValidUtf8(input);
    for (size_t i = 0; harmless && i < input.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(input[i]);
        harmless = !((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F ||
                     (c == 0xC2 && i + 1 < input.size() &&
                      static_cast<unsigned char>(input[i + 1]) <= 0x9F));
    }
    if (harmless && shown != input) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // Two bytes choose the capacity (1 to 1200), the rest is "name\0format".
    size_t capacity = 1 + ((static_cast<size_t>(data[0]) << 8) | data[1]) % 1200;
    std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    size_t split = rest.find('\0');
    std::string name = rest.substr(0, split);
    std::string format = split == std::string::npos ? std::string("%d") : rest.substr(split + 1);
    format = format.substr(0, format.find('\0'));

    std::vector<char> buffer(capacity + 1, '#');
    size_t length = zv::transport::composeConsentText(name.c_str(), format.c_str(), 15,
                                                      buffer.data(), capacity);
    if (length >= capacity || buffer[length] != '\0' || std::strlen(buffer.data()) != length ||
        buffer[capacity] != '#') {
        std::abort();
    }
    std::string text(buffer.data(), length);
    if (isValidUtf8(format) && !isValidUtf8(text)) {
        std::abort();
    }
    // ": " and the filled body are kept whole whenever they fit.
    std::vector<char> alone(4096);
    size_t tail =
        zv::transport::composeConsentText("", format.c_str(), 15, alone.data(), alone.size());
    if (tail < alone.size() - 1 && tail <= capacity - 1 &&
        (text.size() < tail || text.compare(text.size() - tail, tail, alone.data(), tail) != 0)) {
        std::abort();
    }
    checkNameCannotDressUpTheQuestion(name, capacity);
    checkDisplayable(name);
    return 0;
}
