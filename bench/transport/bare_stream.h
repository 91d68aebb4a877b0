// The baseline of the benchmarks: the same packets over a bare AF_UNIX stream
// socket, each packet's own length field framing it. The writer writes each
// packet with one write, as a host hands each packet to ZVSend; the reader
// reads as much as the socket holds at once and takes the packets out of its
// buffer, the best a bare stream reader does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv::bench {

bool writeAll(int socket, const uint8_t* data, size_t length);

class FramedReader {
  public:
    explicit FramedReader(int socket);
    // The next packet, copied into packet (which must have room for the
    // largest); its length in *length. False at the end of the stream or for
    // a length that does not fit.
    bool next(std::vector<uint8_t>* packet, uint32_t* length);

  private:
    bool fill(size_t wanted);

    int socket_;
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    size_t end_ = 0;
};

}  // namespace zv::bench
