// One TLS connection between this router and another: the TCP connect (when
// this side dials), the TLS handshake, and the frames both ways.
//
// Non-blocking throughout: pump() does whatever the socket allows now and
// returns; the owner watches fd() for reading always and for writing while
// wantsWrite(). Frames read are handed to the handler given to pump(), in
// order, before pump() returns; the handler may queue frames and may close
// this link (or others), but must not destroy any link: closed links are
// destroyed by their owner after pump() returns. Output is one byte queue
// written in as large pieces as the socket takes, so small frames share TLS
// records. Not thread-safe (the router is one thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/unique_fd.h"
#include "messaging/zvipcd/frame.h"
#include "messaging/zvipcd/tls_context.h"

namespace zv::zvipcd {

class Link {
  public:
    enum class Role { kDialed, kAccepted };
    enum class State { kConnecting, kHandshaking, kOpen, kClosed };

    // socket: connecting (kDialed) or accepted. ssl: set up for this side's
    // role, not yet bound to the socket.
    Link(messaging::UniqueFd socket, Ssl ssl, Role role, std::string remote, size_t maxPayload,
         int64_t nowMs);

    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    int fd() const { return socket_.get(); }
    Role role() const { return role_; }
    State state() const { return state_; }
    const std::string& remote() const { return remote_; }
    const std::string& closeReason() const { return closeReason_; }
    // The state the link was in when it closed: kConnecting means the peer
    // was never reached; kHandshaking, that authentication failed.
    State closedDuring() const { return closedDuring_; }
    uint64_t serial() const { return serial_; }
    int64_t createdMs() const { return createdMs_; }
    int64_t lastReceiveMs() const { return lastReceiveMs_; }
    int64_t lastSendMs() const { return lastSendMs_; }
    SSL* ssl() const { return ssl_.get(); }
    const FrameReader& reader() const { return reader_; }

    // The configured peer this link belongs to: known from the start when
    // dialled, from the certificate when accepted; -1 until then.
    int peer() const { return peer_; }
    void setPeer(int peer) { peer_ = peer; }
    // The peer's HELLO has arrived: the link is up.
    bool up() const { return up_; }
    void setUp() { up_ = true; }
    // RETIRE sent: this side sends nothing more on the link.
    bool retiring() const { return retiring_; }
    void setRetiring() { retiring_ = true; }
    // RETIRE received: the other side sends nothing more on it.
    bool peerRetired() const { return peerRetired_; }
    void setPeerRetired() { peerRetired_ = true; }

    // Connects, handshakes, reads and writes as far as the socket allows.
    // The handler gets every frame read; a state change is seen in state().
    // The call that completes the handshake returns at once, so the owner
    // can queue its greeting before anything else is read or written.
    void pump(const FrameReader::FrameHandler& handler, int64_t nowMs);

    // True while queued bytes or the handshake wait for the socket to take
    // more.
    bool wantsWrite() const;

    // Bytes queued and not yet taken by TLS.
    size_t queuedBytes() const { return output_.size() - written_; }

    // The queue to append whole frames to; after appending call flush().
    std::vector<uint8_t>* output() { return &output_; }
    // Writes what the socket takes now.
    void flush(int64_t nowMs);

    // Ends the link: later pumps do nothing. The first reason is kept.
    void close(const std::string& reason);

  private:
    void finishConnect();
    void handshake();
    void readFrames(const FrameReader::FrameHandler& handler, int64_t nowMs);
    void writeQueued(int64_t nowMs);
    // True when the TLS error only asks to wait for the socket to be readable
    // or writable; notes the wait for writable in writeBlocked_.
    bool waitsForSocket(int error);
    // The reason of a failed TLS call, for the log.
    std::string failure(int result, const char* what);

    messaging::UniqueFd socket_;
    Ssl ssl_;
    const Role role_;
    const std::string remote_;
    const uint64_t serial_;
    const int64_t createdMs_;
    State state_;
    State closedDuring_ = State::kClosed;
    int peer_ = -1;
    bool up_ = false;
    bool retiring_ = false;
    bool peerRetired_ = false;
    bool writeBlocked_ = false;  // TLS asked to wait until the socket is writable
    std::string closeReason_;
    FrameReader reader_;
    std::vector<uint8_t> output_;
    size_t written_ = 0;
    int64_t lastReceiveMs_;
    int64_t lastSendMs_;
};

}  // namespace zv::zvipcd
