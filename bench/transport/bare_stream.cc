#include "bench/transport/bare_stream.h"

#include <unistd.h>

#include <cerrno>

#include "bench/transport/bench_packets.h"

namespace zv::bench {
namespace {

bool readAll(int socket, uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t got = read(socket, data, length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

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

bool readFramed(int socket, std::vector<uint8_t>* buffer, uint32_t* length) {
    if (!readAll(socket, buffer->data(), 4))
        return false;
    *length = benchPacketLength(buffer->data());
    if (*length < 4 || *length > buffer->size())
        return false;
    return readAll(socket, buffer->data() + 4, *length - 4);
}

}  // namespace zv::bench
