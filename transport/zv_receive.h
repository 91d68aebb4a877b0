// The receive call: ZVReceive on a given connection state, for the exported
// function and for tests.
#pragma once

#include <cstdint>
#include <functional>

#include "transport/transport_state.h"

namespace zv::transport {

// Copies the packet numbered receiveSequence into buffer (capacity bytes),
// expanding a compressed packet with the decoder, and gives TRANSP_OK; waits
// without limit (on dataEvent) until that packet has arrived. Gives the
// connection status when it is not 0 on entry or after a wait,
// TRANSP_ERROR_CLOSED when closed is found set at the start of a pass (ZVClose
// sets dataEvent, so a waiting call comes back), TRANSP_ERROR_BUFFER when the
// packet (expanded) is larger than capacity and TRANSP_ERROR_ZORVIK when it
// fails to expand or expands to another length than its header states (the
// buffer then holds no byte of an earlier packet); in those two cases the
// packet stays the next one. Writes
// the ZVReceive trace records. Any host thread; several may call at once,
// each gets a different packet, in number order. Takes ringLock only.
int32_t receivePacket(TransportState& state, void* buffer, uint32_t capacity);

// Where receivePacket is when it calls the test hook, with no lock held.
enum class ReceiveStage {
    kPassStarted,  // a pass found closed clear and is about to look at the ring
    kWaiting,      // the packet is not there; the call is about to wait for data
};

// Called by receivePacket at each stage; nullptr removes it. Lets a test see
// that a call waits, or act at a chosen moment. Not for production code.
void setReceiveHookForTesting(std::function<void(ReceiveStage stage)> hook);

}  // namespace zv::transport
