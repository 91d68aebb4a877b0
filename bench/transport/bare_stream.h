// The baseline of the benchmarks: the same packets over a bare AF_UNIX stream
// socket, each packet's own length field framing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv::bench {

bool writeAll(int socket, const uint8_t* data, size_t length);
// Reads one packet (its first four bytes give its length) into buffer.
bool readFramed(int socket, std::vector<uint8_t>* buffer, uint32_t* length);

}  // namespace zv::bench
