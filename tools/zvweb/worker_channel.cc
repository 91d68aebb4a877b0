/*
 * Moves whole messages over the channel's descriptor, one per system call, trying again when a
 * signal interrupts.
 */
#include "tools/zvweb/worker_channel.h"

#include <sys/socket.h>

#include <cerrno>

namespace zv::zvweb {

bool WorkerChannel::send(const std::vector<uint8_t>& message) {
    tools::ToolLock lock(sendMutex_);
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into a false result where SIGPIPE would otherwise be
        // raised.
        const ssize_t sent = ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// Never blocks: 1 is a message, -1 nothing waiting, 0 the end of the channel or an error.
int WorkerChannel::receive(std::vector<uint8_t>* message) const {
    message->resize(kMaxChannelMessage);
    for (;;) {
        const ssize_t got = ::recv(fd_, message->data(), message->size(), MSG_DONTWAIT);
        if (got > 0) {
            message->resize(static_cast<size_t>(got));
            return 1;
        }
        if (got == 0) {
            message->clear();
            return 0;
        }
        if (errno != EINTR) {
            message->clear();
            return (errno == EAGAIN || errno == EWOULDBLOCK) ? -1 : 0;
        }
    }
}

}  // namespace zv::zvweb
