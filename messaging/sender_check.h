// Whether a received buffer really comes from the node it names as sender.
//
// The kernel gives two facts with every datagram: the address of the sending
// socket and the sender's credentials (SO_PASSCRED). A buffer is accepted only
// when the credentials are present and carry this process's effective uid, and
// the sending socket is the node whose name the buffer states as its sender:
// its address is this user's socket directory and the token of that name
// (node_socket.h). Only processes of this user can bind there, and only the
// holder of a name's claim does, so a buffer cannot claim another node's name.
#pragma once

#include <cstdint>
#include <string_view>

#include "messaging/node_socket.h"

namespace zv::messaging {

enum class SenderVerdict {
    kGenuine,
    kForeignUser,  // no credentials, or another uid
    kForged,       // the sending socket is not the named node
};

// The part decided before the buffer is read: who sent the datagram.
// sourceIsNode: sourceOfAddress gave a node or the router. ownerUid is the
// user the receiving socket belongs to; the short form asks geteuid().
SenderVerdict checkSource(bool haveCredentials, uint32_t uid, uint32_t ownerUid, bool sourceIsNode);
SenderVerdict checkSource(bool haveCredentials, uint32_t uid, bool sourceIsNode);

// The part decided once the buffer is known to be well formed: the sender
// name must name the sending node, plainly or as LOCALSYSTEM::NODE (the same
// node, spelt as an echo reply copies it from the request's addressee).
// localSystem is consulted only for a name with "::". From the router's
// socket the reverse holds: only a sender of another system, SYSTEM::NODE
// with a plain NODE, is genuine.
SenderVerdict checkSenderName(const DatagramSource& source, std::string_view senderName,
                              std::string_view localSystem);

}  // namespace zv::messaging
