// Opening and closing a connection: ZVOpen and ZVClose on a given connection
// state, for the exported functions and for tests.
#pragma once

#include <cstdint>

#include "transport/transport_state.h"

namespace zv::transport {

// ZVOpen. When no connection of this state is in use (none opened yet, or the
// last one closed by ZVClose): refuses a name longer than 255 bytes with
// TRANSP_ERROR_ZORVIK and changes nothing; otherwise copies the names given
// (a null pointer keeps the earlier name), starts the service thread and waits
// until it has finished opening, and gives status as the thread left it (0
// open, -3 failed). When a connection is in use (opening, open, failed or its
// loop ended, until ZVClose), starts nothing and changes nothing, not even
// the names, and gives the current status. Writes the ZVOpen trace records.
// Blocks; a ZVClose meanwhile waits. Any host thread, never the service
// thread.
int32_t openConnection(TransportState& state, const char* localName, const char* destinationName);

// ZVClose. Hands a pending batch to the node; sets closed and wakes whatever
// waits (dataEvent, windowEvent, ringSpaceEvent: a waiting ZVReceive gives
// TRANSP_ERROR_CLOSED, a ZVSend waiting for window room too, the request
// handler waiting for ring space answers REPLY_CLOSED); stops the service
// thread and waits until it has destroyed its node and ended (or destroys the
// node itself when the thread has ended already); clears remoteFlag,
// partnerName and connectionInfo; resets openedEvent. Gives 0. Without an
// open connection it changes nothing but those texts and flags. Blocks while
// an opening runs and until the thread has ended. Any host thread, never the
// service thread.
int32_t closeConnection(TransportState& state);

}  // namespace zv::transport
