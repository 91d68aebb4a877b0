/*
 * Writes prefixed lines straight to standard error and escapes outside text for them; logLine()
 * escapes nothing itself, so callers pass such text through printable() first.
 */
#include "messaging/zvipcd/log.h"

#include <unistd.h>

#include <cerrno>

namespace zv::zvipcd {

void logLine(const std::string& text) {
    std::string line = "zvipcd: " + text + "\n";
    const char* at = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, at, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // nowhere to log to: the router goes on
        }
        // After a partial write the loop goes on with the rest.
        at += written;
        left -= static_cast<size_t>(written);
    }
}

std::string printable(std::string_view text) {
    // Counts input bytes: 120 escaped ones become 480 characters.
    constexpr size_t kShown = 120;
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < text.size() && i < kShown; ++i) {
        // Unsigned, so that bytes from 0x80 up do not turn into negative indexes into kHex.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > kShown) {
        out += "...";
    }
    return out;
}

}  // namespace zv::zvipcd
