// Whether a reply comes from the node its request was addressed to. A
// correlation id only pairs a reply with its request; any node that can send
// to the requester could echo one back, so the node also compares names.
//
// Names are written "NODE" (a node of this system) or "SYSTEM::NODE", split at
// the first "::" as the messaging library routes them. Two names are the same
// node when they are equal byte for byte, or when both stand for one node of
// this system (plain, or written with this system's name), or when both name
// one node of the same other system. Node names compare byte for byte, system
// names without regard to ASCII case, as the messaging library and the router
// compare them. The router hands a reply from another system with the
// sender's system spelt as the requester spelt it, and a peer router can
// speak only for its own system, so a node of a third system cannot pass.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zv::ipc {

// The local system's name, asked only when a name carries a system part.
using LocalSystemSource = std::string (*)();

// True when `sender` (the first name of the reply) is the node `addressee`
// (the second name of the request, as sent).
bool isReplyFromAddressee(std::string_view addressee, std::string_view sender,
                          LocalSystemSource localSystem);

}  // namespace zv::ipc
