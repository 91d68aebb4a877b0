/*
 * Appends finished lines to the recorder's log and supplies the limit on how much of each item is
 * shown. Both settings come from the environment at first use and are then kept for the life of
 * the process, so later changes to the variables have no effect. Logging never reports failure to
 * its caller: without a usable descriptor, lines are dropped.
 */
#include "tests/recording_ipc/record_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace zv::recording {
namespace {

int logDescriptor() {
    static std::once_flag once;
    static int descriptor = -1;
    std::call_once(once, [] {
        const char* path = std::getenv("ZV_RECORD_LOG");
        if (path == nullptr || *path == 0) {
            return;
        }
        descriptor = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            std::fprintf(stderr, "recording_wzvipc32: cannot open %s\n", path);
        }
    });
    return descriptor;
}

}  // namespace

void appendLogLine(const std::string& line) {
    const int descriptor = logDescriptor();
    if (descriptor < 0) {
        return;
    }
    const char* data = line.data();
    size_t left = line.size();
    // A short write goes on from where it stopped and an interrupted one is retried; on any other
    // failure the rest of the line is given up.
    while (left > 0) {
        const ssize_t written = write(descriptor, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

size_t loggedItemBytes() {
    static const size_t bytes = [] {
        const char* text = std::getenv("ZV_RECORD_BYTES");
        if (text == nullptr || *text == 0) {
            return static_cast<size_t>(16);
        }
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 10);
        // Trailing text such as "12k" leaves end before the terminator and falls back to 16.
        if (*end != 0 || value > 65536) {
            std::fprintf(stderr, "recording_wzvipc32: ignoring ZV_RECORD_BYTES=%s\n", text);
            return static_cast<size_t>(16);
        }
        return static_cast<size_t>(value);
    }();
    return bytes;
}

}  // namespace zv::recording
