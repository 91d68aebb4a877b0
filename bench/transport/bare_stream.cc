/*
 * Moves length-framed packets over a stream socket: writing repeats until the kernel has taken all
 * bytes, and reading keeps the unread ones between start_ and end_, so one read can serve several
 * packets.
 */
#include "bench/transport/bare_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bench/transport/bench_packets.h"

namespace zv::bench {

bool writeAll(int socket, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t put = write(socket, data, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

FramedReader::FramedReader(int socket) : socket_(socket), buffer_(256 * 1024) {}

bool FramedReader::fill(size_t wanted) {
    if (end_ - start_ >= wanted)
        return true;
    // Moving the unread bytes to the front leaves room for the wanted ones; next() has already
    // refused lengths above the buffer size.
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    while (end_ < wanted) {
        const ssize_t got = read(socket_, buffer_.data() + end_, buffer_.size() - end_);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        end_ += static_cast<size_t>(got);
    }
    return true;
}

bool FramedReader::next(std::vector<uint8_t>* packet, uint32_t* length) {
    if (!fill(4))
        return false;
    *length = benchPacketLength(buffer_.data() + start_);
    // A length must cover its own 4-byte field; accepting 0 would leave start_ in place and return
    // the same bytes again.
    if (*length < 4 || *length > packet->size() || *length > buffer_.size())
        return false;
    if (!fill(*length))
        return false;
    std::memcpy(packet->data(), buffer_.data() + start_, *length);
    start_ += *length;
    return true;
}

}  // namespace zv::bench
