/*
 * Repeats write and read around EINTR, and carries writes on through short counts and a full
 * non-blocking descriptor. Writes return 0 or an errno value, while readRetrying returns what read
 * did and leaves the error in errno.
 */
#include "tools/common/fd_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zv::tools {

int writeAll(int fd, const void* data, size_t n) {
    return writeAllUnless(fd, data, n, -1);
}

int writeAllUnless(int fd, const void* data, size_t n, int stopFd) {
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
            pollfd want[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
            // stopFd is polled only once fd is full, so it does not cancel a write that never has
            // to wait. By then part of the data may be written.
            if (poll(want, stopFd >= 0 ? 2 : 1, -1) > 0 && (want[1].revents & POLLIN) != 0) {
                return ECANCELED;
            }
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
