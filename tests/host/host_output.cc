/*
 * Sends text straight to the descriptor with write, past any stdio buffer, and makes the hex text
 * that such lines carry.
 */
#include "tests/host/host_output.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace zv::testhost {

void printLine(const std::string& line) {
    static std::mutex lock;
    const std::string text = line + "\n";
    std::lock_guard<std::mutex> hold(lock);
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        // A pipe may take only part of the text; the lock stays held until the rest has followed.
        const ssize_t written = write(STDOUT_FILENO, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Other errors drop the rest of the line, and the caller is not told.
        if (written <= 0) {
            return;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

std::string hexOf(const uint8_t* bytes, size_t length, size_t limit) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < length && i < limit; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return out;
}

}  // namespace zv::testhost
