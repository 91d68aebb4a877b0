// The seam between a console's bridge and the WebSocket it serves, plain
// or over TLS: the bridge sees whole messages and never the stream type.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

namespace zv::zvweb {

// All calls and handlers run on zvweb's one I/O thread. At most one read
// and one write are in progress at a time (the bridge keeps to that); a
// close may be asked while a read is in progress, and ends it.
class PageSocket {
  public:
    using ReadHandler = std::function<void(boost::system::error_code, bool binary,
                                           const std::vector<uint8_t>& message)>;
    using DoneHandler = std::function<void(boost::system::error_code)>;

    virtual ~PageSocket() = default;
    // The next whole message. A message over the limit set at the upgrade
    // fails with boost::beast::websocket::error::message_too_big, after
    // which the socket is being closed (code 1009).
    virtual void read(ReadHandler handler) = 0;
    // One binary message.
    virtual void write(std::vector<uint8_t> message, DoneHandler handler) = 0;
    // Starts the closing handshake with code and reason (at most 123 bytes).
    virtual void close(uint16_t code, const std::string& reason, DoneHandler handler) = 0;
};

}  // namespace zv::zvweb
