// The console process's end of its channel to zvweb: a SOCK_SEQPACKET
// socket, one page-protocol message per datagram (page_protocol.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/common/tool_mutex.h"

namespace zv::zvweb {

// The largest datagram either end sends: a SCREEN message of a whole packet.
inline constexpr size_t kMaxChannelMessage = 65536;

// Thread-safe: messages sent from several threads go out whole, one at a
// time. send() blocks while zvweb is behind (that holds the remote screen
// back, as a slow terminal does). Does not own the descriptor.
class WorkerChannel {
  public:
    explicit WorkerChannel(int fd) : fd_(fd) {}
    int fd() const { return fd_; }

    // False when zvweb is gone (the message is then dropped).
    bool send(const std::vector<uint8_t>& message);

    // One message into *message without blocking. 1: a message; 0: zvweb
    // closed its end, or the channel failed; -1: nothing there now.
    int receive(std::vector<uint8_t>* message) const;

  private:
    const int fd_;
    tools::ToolMutex sendMutex_;
};

}  // namespace zv::zvweb
