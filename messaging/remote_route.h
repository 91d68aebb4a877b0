// Buffers and queries for nodes of other systems (SYSTEM::NODE where SYSTEM is
// not this system).
//
// ROUTER SEAM: this is the one place where such names are handled. The router
// (zvipcd) will carry them between systems; until it exists, a buffer for
// another system is refused and such a node is never reported as existing,
// so nothing addressed to another system is ever delivered elsewhere.
#pragma once

#include <cstdint>
#include <string_view>

namespace zv::messaging {

class Node;

// Takes the buffer (returns non-zero, the library then owns it) or refuses it
// (0, the caller keeps it). `sender` is the sending node of this process.
int32_t enqueueForOtherSystem(Node& sender, std::string_view system, std::string_view node,
                              uint8_t* buffer, size_t length);

bool otherSystemNodeExists(std::string_view system, std::string_view node);

}  // namespace zv::messaging
