/*
 * Drives one TLS connection over a non-blocking socket as a state machine: connecting,
 * handshaking, open, closed. Each pump() moves the state on as far as the socket allows and, on a
 * link that was already open, writes, reads and writes again. Output waits in one byte vector,
 * with written_ as the offset of the first unsent byte; input goes from TLS through the frame
 * reader to the handler. A step may close the link, so the state is tested again before the next
 * one. TLS results that only ask to wait end the step without an error, and a later pump() goes on
 * from there.
 */
#include "messaging/zvipcd/link.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "messaging/zvipcd/log.h"

namespace zv::zvipcd {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kWriteChunk = 1 << 20;
// Written bytes are dropped from the front of the queue once they are this
// many and more than what is left.
constexpr size_t kCompactAt = 256 * 1024;

// The counter is raised before it is returned, so the first serial is 1.
uint64_t nextSerial() {
    static std::atomic<uint64_t> serial{0};
    return ++serial;
}

}  // namespace

Link::Link(messaging::UniqueFd socket, Ssl ssl, Role role, std::string remote, size_t maxPayload,
           int64_t nowMs)
    : socket_(std::move(socket)),
      ssl_(std::move(ssl)),
      role_(role),
      remote_(std::move(remote)),
      serial_(nextSerial()),
      createdMs_(nowMs),
      state_(role == Role::kDialed ? State::kConnecting : State::kHandshaking),
      reader_(maxPayload),
      lastReceiveMs_(nowMs),
      lastSendMs_(nowMs) {
    // A failure here does not throw: the link starts out closed with its reason kept, so the owner
    // has to look at state().
    if (SSL_set_fd(ssl_.get(), socket_.get()) != 1) {
        close("TLS: " + takeTlsError("cannot attach the socket"));
    }
}

bool Link::wantsWrite() const {
    switch (state_) {
        case State::kConnecting:
            // A socket turns writable when its connect ends, whether it succeeded or failed.
            return true;
        case State::kHandshaking:
            return writeBlocked_;
        case State::kOpen:
            return writeBlocked_ || queuedBytes() > 0;
        case State::kClosed:
            return false;
    }
    return false;
}

void Link::close(const std::string& reason) {
    if (state_ == State::kClosed) {
        return;
    }
    // Before the handshake is done there is no TLS session to end, so earlier states skip the
    // shutdown.
    if (state_ == State::kOpen) {
        SSL_shutdown(ssl_.get());  // best effort: tells the peer it was on purpose
    }
    // OpenSSL's error queue belongs to the thread, not to the link. An entry left here could make
    // SSL_get_error() misjudge the next call on another link.
    ERR_clear_error();
    closedDuring_ = state_;
    state_ = State::kClosed;
    closeReason_ = reason;
    socket_.reset();
}

void Link::pump(const FrameReader::FrameHandler& handler, int64_t nowMs) {
    if (state_ == State::kConnecting) {
        finishConnect();
    }
    if (state_ == State::kHandshaking) {
        handshake();
        if (state_ == State::kOpen) {
            // The owner greets first: nothing is read or written before it
            // has seen the link open.
            return;
        }
    }
    if (state_ == State::kOpen) {
        writeQueued(nowMs);
    }
    if (state_ == State::kOpen) {
        readFrames(handler, nowMs);
    }
    // Frames the handler queued while reading go out in this same pump instead of waiting for the
    // next event.
    if (state_ == State::kOpen) {
        writeQueued(nowMs);
    }
}

void Link::flush(int64_t nowMs) {
    if (state_ == State::kOpen) {
        writeQueued(nowMs);
    }
}

void Link::finishConnect() {
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so the outcome of the connect is used right here.
    if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
    }
    if (error == EINPROGRESS || error == EALREADY) {
        return;
    }
    if (error != 0) {
        close(std::string("connect: ") + std::strerror(error));
        return;
    }
    // A non-blocking connect that has not finished reports no error either:
    // only a connected socket has a peer.
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (::getpeername(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
        if (errno == ENOTCONN) {
            return;
        }
        close(std::string("connect: ") + std::strerror(errno));
        return;
    }
    state_ = State::kHandshaking;
}

void Link::handshake() {
    writeBlocked_ = false;
    const int result = SSL_do_handshake(ssl_.get());
    if (result == 1) {
        state_ = State::kOpen;
        return;
    }
    if (waitsForSocket(SSL_get_error(ssl_.get(), result))) {
        return;
    }
    close(failure(result, "handshake"));
}

// Reads, writes and the handshake share this test because TLS may need either direction in any of
// them: a read can ask for a writable socket.
bool Link::waitsForSocket(int error) {
    if (error == SSL_ERROR_WANT_WRITE) {
        writeBlocked_ = true;
        return true;
    }
    return error == SSL_ERROR_WANT_READ;
}

void Link::readFrames(const FrameReader::FrameHandler& handler, int64_t nowMs) {
    uint8_t chunk[kReadChunk];
    // Until TLS has nothing more: data it has already taken from the socket
    // would not make the socket readable again.
    while (state_ == State::kOpen) {
        const int result = SSL_read(ssl_.get(), chunk, static_cast<int>(sizeof chunk));
        if (result > 0) {
            lastReceiveMs_ = nowMs;
            // The handler may close this link from inside feed(). The loop condition then stops
            // the reading before TLS is called again on a socket that is gone.
            reader_.feed(chunk, static_cast<size_t>(result), handler);
            continue;
        }
        const int error = SSL_get_error(ssl_.get(), result);
        if (waitsForSocket(error)) {
            return;
        }
        // The peer ended TLS properly. A connection that just breaks off goes to failure()
        // instead.
        if (error == SSL_ERROR_ZERO_RETURN) {
            close("closed by the peer");
            return;
        }
        close(failure(result, "read"));
    }
}

void Link::writeQueued(int64_t nowMs) {
    writeBlocked_ = false;
    while (state_ == State::kOpen && written_ < output_.size()) {
        // The cap of 1 MiB also keeps the length within the int that SSL_write takes.
        const size_t piece = std::min(output_.size() - written_, kWriteChunk);
        const int result =
            SSL_write(ssl_.get(), output_.data() + written_, static_cast<int>(piece));
        if (result > 0) {
            written_ += static_cast<size_t>(result);
            lastSendMs_ = nowMs;
            continue;
        }
        if (waitsForSocket(SSL_get_error(ssl_.get(), result))) {
            break;  // goes on when the socket is ready
        }
        close(failure(result, "write"));
        return;
    }
    if (written_ == output_.size()) {
        output_.clear();
        written_ = 0;
        // clear() keeps the memory, so after a burst of more than 1 MiB the vector is swapped with
        // an empty one to give it back.
        if (output_.capacity() > kWriteChunk) {
            std::vector<uint8_t>().swap(output_);
        }
    } else if (written_ >= kCompactAt && written_ > output_.size() - written_) {
        // With 300 KiB written and 200 KiB left, the 200 KiB move to the front; with 400 KiB left
        // nothing moves yet. Each move thus copies fewer bytes than were sent since the last one,
        // which keeps the copying in proportion to the traffic.
        output_.erase(output_.begin(), output_.begin() + static_cast<ptrdiff_t>(written_));
        written_ = 0;
    }
}

// Call it straight after the failed TLS call: it reads errno and the OpenSSL error queue, which
// further calls could change. It leaves the queue empty.
std::string Link::failure(int result, const char* what) {
    const int error = SSL_get_error(ssl_.get(), result);
    std::string reason = std::string(what) + ": ";
    const long verify = SSL_get_verify_result(ssl_.get());
    // A system call failed and OpenSSL recorded nothing, so errno is the only source; a result or
    // errno of 0 means the connection simply ended.
    if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        reason += result == 0 || errno == 0 ? "connection ended" : std::strerror(errno);
    } else {
        reason += takeTlsError("TLS failure");
    }
    if (verify != X509_V_OK) {
        reason += " (certificate: ";
        reason += X509_verify_cert_error_string(verify);
        reason += ")";
    }
    ERR_clear_error();
    return reason;
}

}  // namespace zv::zvipcd
