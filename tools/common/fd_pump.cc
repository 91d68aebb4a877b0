#include "tools/common/fd_pump.h"

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>

#include "tools/common/fd_io.h"

namespace zv::tools {

FdPump::FdPump(int fd, size_t chunkSize, Listener& listener)
    : fd_(fd), listener_(listener), buffer_(chunkSize == 0 ? 1 : chunkSize) {}

FdPump::~FdPump() {
    stop();
}

void FdPump::start() {
    thread_ = std::thread([this] { run(); });
}

void FdPump::drainAndStop() {
    draining_ = true;
    wake_.notify();
}

void FdPump::stop() {
    stopping_ = true;
    wake_.notify();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool FdPump::readOnce() {
    size_t capacity = 0;
    uint8_t* into = listener_.readBuffer(&capacity);
    if (into == nullptr || capacity == 0) {
        into = buffer_.data();
        capacity = buffer_.size();
    }
    const long got = readRetrying(fd_, into, capacity);
    if (got > 0) {
        return !stopping_ && listener_.chunkRead(into, static_cast<size_t>(got));
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;
    }
    if (!stopping_) {
        listener_.pumpEnded(got == 0 ? 0 : errno);
    }
    return false;
}

void FdPump::run() {
    // A regular file is always readable: a poll would only cost a system
    // call per read. Its reads never wait, so stop() and drainAndStop()
    // still take effect after the current read.
    struct stat status {};
    const bool alwaysReady = fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    while (!stopping_) {
        if (alwaysReady) {
            if (!readOnce()) {
                return;
            }
            continue;
        }
        // While draining, only what is there already counts: no waiting.
        const bool draining = draining_;
        const int ready = poll(fds, 2, draining ? 0 : -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (stopping_) {
            return;
        }
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            if (!readOnce()) {
                return;
            }
            continue;
        }
        if (draining) {
            listener_.pumpEnded(0);
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            wake_.clear();
        }
    }
}

}  // namespace zv::tools
