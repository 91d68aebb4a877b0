#include "tools/common/fd_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zv::tools {

int writeAll(int fd, const void* data, size_t n) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t written = write(fd, at, n);
        if (written > 0) {
            at += written;
            n -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd want{fd, POLLOUT, 0};
            poll(&want, 1, -1);
            continue;
        }
        return written < 0 ? errno : EIO;
    }
    return 0;
}

long readRetrying(int fd, void* buffer, size_t capacity) {
    for (;;) {
        const ssize_t got = read(fd, buffer, capacity);
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

}  // namespace zv::tools
