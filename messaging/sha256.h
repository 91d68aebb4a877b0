// SHA-256 (FIPS 180-4), for the names of node sockets: a node's socket
// addresses carry a digest of its name rather than the name itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zv::messaging {

using Sha256Digest = std::array<uint8_t, 32>;

// The digest of data[0, length). Pure; any thread.
Sha256Digest sha256(const uint8_t* data, size_t length);

}  // namespace zv::messaging
