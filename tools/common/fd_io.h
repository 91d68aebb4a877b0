// Whole writes and interrupted calls, in one place.
#pragma once

#include <cstddef>

namespace zv::tools {

// Writes all n bytes to fd, going on after short writes and EINTR, waiting
// with poll while a non-blocking fd is full. 0 on success, else the errno
// of the failing write.
int writeAll(int fd, const void* data, size_t n);

// The same, but a wait for room also ends, with ECANCELED, as soon as
// stopFd is readable. Meant for a non-blocking fd (a blocking write cannot
// be ended this way).
int writeAllUnless(int fd, const void* data, size_t n, int stopFd);

// read(2) that goes on after EINTR. Returns what read returns; errno is kept.
long readRetrying(int fd, void* buffer, size_t capacity);

}  // namespace zv::tools
