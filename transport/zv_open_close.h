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

// ZVClose. Under sendLock, in the same block: sets closed, so that no ZVSend
// starts a packet afterwards (it gives TRANSP_ERROR_CLOSED), and, when the
// state does not linger, hands a pending batch to the node. Then wakes
// whatever waits (dataEvent, windowEvent, ringSpaceEvent: a waiting ZVReceive
// gives TRANSP_ERROR_CLOSED, a ZVSend waiting for window room too, the request
// handler waiting for ring space answers REPLY_CLOSED).
//
// Lingering (lingerOnClose 1, the default) it then waits, like a socket's
// close, until nothing of this end is in flight and no batch is pending (the
// completions send the batch on as usual), and ends the wait early on a
// failure status, on the end of the service loop, or after
// lingerCapMs(state). A batch still pending then is handed over as above.
//
// Then it stops the service thread and waits until it has destroyed its node
// and ended (or destroys the node itself when the thread has ended already);
// clears remoteFlag, partnerName and connectionInfo; resets openedEvent.
// Gives 0. Without an open connection it changes nothing but those texts and
// flags. Blocks while an opening runs, while it lingers and until the thread
// has ended. Any host thread, never the service thread.
int32_t closeConnection(TransportState& state);

// Extra time a lingering ZVClose allows beyond the resends of its last
// request, for the node's tick granularity and the reply's way back.
inline constexpr uint32_t LINGER_MARGIN_MS = 2000;

// The longest a lingering ZVClose waits: every try of a data request
// (MAX_RESEND_COUNT + 1) at the effective request time-out (the messaging
// library's global time-out for the partner when one is set, else the data
// request's 45000 ms), plus LINGER_MARGIN_MS. 182000 ms by default.
uint32_t lingerCapMs(TransportState& state);

// The ZORVIK_CLOSE_LINGER setting: unset or "1" linger, "0" close at once.
// Any other value is reported on standard error and the default holds.
// getenv is the lookup; tests pass their own.
using LingerLookup = const char* (*)(const char* name);
bool closeLingersFromEnvironment(LingerLookup lookup);

}  // namespace zv::transport
