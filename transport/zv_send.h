// ZVSend: hands one packet of the host to the partner, numbered by
// sendSequence, through the connection's node.
//
// While batching is off (always for an end's first packet) the packet goes
// alone and the call waits for its completion (sendSync), so its result
// reflects the reply; the first request also carries the option item
// 03 00 00 00. With batching on the packet goes at once when nothing is in
// flight, or joins the pending batch (at most 32 packets, within the send
// window); the call then waits only for window room, never for a reply.
//
// Calls are serialised by sendCallMutex, held for the whole call, so packets
// are numbered and compressed in call order. Locks taken: sendCallMutex, then
// sendLock, then (inside the node's sends) the node's own locks.
#pragma once

#include <cstdint>

#include "transport/transport_state.h"

namespace zv::transport {

// The option item of an end's first request: OPTION_BATCHING and
// OPTION_COMPRESSION as a little-endian u32.
inline constexpr uint8_t FIRST_REQUEST_OPTIONS[4] = {0x03, 0x00, 0x00, 0x00};

// ZVSend on the given state (the exported ZVSend passes state()). packet must
// hold length bytes (it may be null when length is 0). Returns:
// - the connection status at once, without a trace record, when it is not 0;
// - TRANSP_ERROR_CLOSED, sending nothing, when there is no open connection
//   (no node, or closed set), and when ZVClose ends a wait for window room or
//   takes the node down under a waiting single request;
// - the connection status when a failure ends a wait for window room;
// - otherwise the connection status once the packet has been handed on
//   ("ZVSend succeeded." is written when it is 0).
// A packet whose copy cannot be made for lack of memory is lost: the status
// becomes TRANSP_ERROR_DELIVERY. Blocks as described above; any host thread.
int32_t sendPacket(TransportState& state, const void* packet, uint32_t length);

// Tests only: called with the packet's number on a ZVSend's thread right
// before it waits for window room, holding no lock but sendCallMutex
// (nullptr: nothing is called).
using WindowWaitObserver = void (*)(uint32_t number);
void setWindowWaitObserverForTesting(WindowWaitObserver observer);

}  // namespace zv::transport
