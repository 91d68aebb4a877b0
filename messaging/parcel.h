// A buffer accepted for sending, with everything needed to send it later: the
// sending node, the addressee's address and the buffer in travelling form.
#pragma once

#include <memory>

#include "messaging/buffer_memory.h"
#include "messaging/node_socket.h"

namespace zv::messaging {

class Node;

struct Parcel {
    std::shared_ptr<Node> from;
    NodeAddress to;
    OwnedBuffer buffer;  // Outgoing may point into it
    Outgoing outgoing;
    bool duplicate = false;  // send a second copy right after the first
};

// Sends the parcel (twice when duplicate), counting each datagram sent and
// each second copy. The result is that of the first copy.
SendResult transmit(const Parcel& parcel);

// Counts a parcel that was accepted but could not be sent: lost.
void countLost(SendResult result);

}  // namespace zv::messaging
