// Buffers and queries for nodes of other systems (SYSTEM::NODE where SYSTEM is
// not this system), and the local side of the router (zvipcd) that carries
// them.
//
// ROUTER SEAM: this is the one place where such names are handled. A buffer
// for another system goes to the router of this system, and only to it:
//   - The router of this user holds two sockets in this user's socket
//     directory (socket_directory.h), beside the nodes' data sockets:
//     "router", a datagram socket that takes buffers from nodes and brings
//     buffers in from other systems, and "control", a listening
//     SOCK_SEQPACKET socket. Only processes of this user reach them.
//   - Before a buffer goes out, the library holds a connection to the control
//     socket, whose peer credentials must carry this process's effective uid.
//     On accepting it the router sends its greeting: the systems it links to.
//     The connection is kept; when the router ends, it hangs up, and the next
//     buffer makes a new connection.
//   - The buffer goes from the sending node's own socket to the router's,
//     names untouched, so the router learns the real sender from the kernel,
//     as a node does.
// When the router does not link to SYSTEM the buffer is refused at once
// (EnqueueMessage gives 0). While no router of this user answers (not
// running, restarting, or not answering its greeting) the buffer is accepted
// and dropped (counted as lostNoRouter): the transport's resends carry a
// session over a router restart. Nothing addressed to another system is ever
// delivered elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/node_socket.h"

namespace zv::messaging {

class Node;

inline constexpr std::string_view kRouterNodeName = "::router";
inline constexpr std::string_view kRouterControlName = "::control";

// The greeting is one SOCK_SEQPACKET message of text lines:
//   "zvipcd/1 SYSTEM\n" then one "PEER\n" for every system the router links to;
//   a PEER of "*" stands for any system (a router whose carrier lets the
//   server decide whom it reaches).
inline constexpr std::string_view kRouterGreetingHead = "zvipcd/1 ";
inline constexpr size_t kMaxRouterGreeting = 64 * 1024;

// The socket of one of the router's two names in this user's socket
// directory (socket_directory.h): "router" and "control".
NodeAddress routerAddress(std::string_view routerName);

std::string buildRouterGreeting(std::string_view system, const std::vector<std::string>& peers);

// False when the text is not a greeting (wrong head, a line that is not a
// usable system name, no final newline). *system and *peers receive its names.
bool parseRouterGreeting(std::string_view text, std::string* system,
                         std::vector<std::string>* peers);

// Accepts the buffer in its travelling form (returns non-zero: sent, or lost
// while no router answers; the caller then disposes of the buffer as accepted)
// or refuses it (0). The buffer is read only during the call. `sender` is the
// sending node of this process. Thread-safe; blocks at most for the router's
// greeting (a second) and for room in the router's queue (kSendTimeoutMs).
int32_t enqueueForOtherSystem(Node& sender, std::string_view system, std::string_view node,
                              const Outgoing& outgoing);

// Whether a node of another system exists is not asked over the network: 0.
bool otherSystemNodeExists(std::string_view system, std::string_view node);

}  // namespace zv::messaging
