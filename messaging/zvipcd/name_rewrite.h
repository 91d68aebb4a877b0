// Rebuilding a message buffer with other names.
//
// A buffer crossing systems changes its two names on the way (docs/router.md:
// plain node names between the routers, SYSTEM::NODE for the sender once it
// reaches the receiving node). Everything else a reader takes from the buffer
// stays as it was: kind, reserved field, sequenceOrStatus, correlationId, the
// item lengths and the item bytes. The new buffer is laid out as the builders
// lay one out (header, sender, addressee, length table, item data); a buffer
// without items whose table offsets were 0 (the node's own echo reply) keeps
// 0 in both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zv::zvipcd {

// Appends the rebuilt buffer to *out. REQUIRES: buffer[0, length) passed
// messaging::checkBuffer. False (and *out unchanged) when the new names do
// not fit the format: each at most 65534 bytes, the header, names and length
// table below offset 65536, and the whole within maxLength.
bool appendRenamed(const uint8_t* buffer, size_t length, std::string_view sender,
                   std::string_view addressee, size_t maxLength, std::vector<uint8_t>* out);

}  // namespace zv::zvipcd
