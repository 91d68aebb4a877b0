// A connected pair of AF_UNIX datagram sockets whose buffers hold the largest
// inline datagram, for tests and fuzzers of the receive path.
#pragma once

#include <sys/socket.h>

#include "messaging/unique_fd.h"

namespace zv::messaging {

struct DatagramPair {
    UniqueFd sender;
    UniqueFd receiver;  // not valid() when the pair could not be made

    DatagramPair() {
        int ends[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) != 0) {
            return;
        }
        sender.reset(ends[0]);
        receiver.reset(ends[1]);
        // Past net.core.wmem_max where this process may (root), else as far
        // as it allows.
        const int size = 4 << 20;
        if (::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0) {
            (void)::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        }
        if (::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
            (void)::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
    }
};

}  // namespace zv::messaging
