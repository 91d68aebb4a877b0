// The texts a consent box shows come partly from the partner (the sender's
// name). Checks, for any name, format and buffer size, that the composed text
// stays in its buffer, is terminated, keeps valid UTF-8 valid, keeps the body
// whole whenever it fits, and that the filtered text the box shows holds no
// terminal controls and only valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/prompt_provider.h"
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
    if (isValidUtf8(name) && isValidUtf8(format) && !isValidUtf8(text)) {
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
    checkDisplayable(name);
    return 0;
}
