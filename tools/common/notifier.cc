#include "tools/common/notifier.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace zv::tools {

Notifier::Notifier() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Notifier::~Notifier() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void Notifier::notify() const {
    const uint64_t one = 1;
    // A full counter (never reached in practice) is still readable.
    [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

void Notifier::clear() const {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(fd_, &count, sizeof count);
}

}  // namespace zv::tools
