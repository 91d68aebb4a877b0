// A buffer accepted for sending, with everything needed to send it later: the
// sending node, the addressee's address and the buffer in travelling form.
#pragma once

#include <memory>

#include "messaging/buffer_memory.h"
#include "messaging/counters.h"
#include "messaging/node.h"
#include "messaging/node_socket.h"

namespace zv::messaging {

class Node;

struct Parcel {
    std::shared_ptr<Node> from;
    NodeAddress to;
    OwnedBuffer buffer;  // Outgoing may point into it
    Outgoing outgoing;
    bool duplicate = false;  // send a second copy right after the first
    RoomWait wait = RoomWait::kBounded;
};

// Sends the parcel (twice when duplicate), counting each datagram sent and
// each second copy. The result is that of the first copy.
SendResult transmit(const Parcel& parcel);

// Counts a parcel that was accepted but could not be sent: lost.
void countLost(SendResult result);

// Whether the caller's buffer is the library's after a first send with this
// result. A queue that stayed full accepts it as lost (counted): the
// transport's resends cope with a loss, a refusal would end its connection.
// A refusal is counted as refusedAddressee when the addressee is not there,
// as a refused sender when the sending node has closed.
bool acceptsBuffer(SendResult result, Counter refusedAddressee);

}  // namespace zv::messaging
