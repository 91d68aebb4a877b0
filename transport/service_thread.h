// The service thread: opens the connection and runs it.
//
// ZVOpen starts it (512 KiB stack). It parses the host's command line,
// raises its priority, chooses the role and the names, creates and registers
// the TransportNode, greets the partner on the calling side, sets the node
// timer, clears closed, sets openedEvent and runs the node's message loop;
// every callback of the node arrives on this thread. Opening that fails
// stores TRANSP_ERROR_ZORVIK in status, sets openedEvent and ends the thread
// without a loop.
//
// The loop ends on a quit request: after the answering side's user refused or
// did not answer a takeover, after the calling side got such a reply, or when
// ZVClose asks for it by a message to the thread's stop window. Once the loop
// has ended:
//   - when ZVClose asked (ServiceControl::stopRequested), the thread destroys
//     its node itself (destroyNode), so no callback can ever race the
//     destruction;
//   - otherwise it shuts the node down (it is unregistered; sends on it fail
//     at once with STATUS_NOT_SENT instead of waiting for answers that no
//     loop would take in) and leaves the object to ZVClose, which destroys
//     it once the thread has ended.
// Its last act is to set ServiceControl::ended. So no thread of a closed
// connection stays behind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostenv/host_services.h"
#include "platform/message_queue.h"
#include "transport/transport_state.h"

namespace zv::transport {

inline constexpr size_t SERVICE_THREAD_STACK_SIZE = 0x80000;
// The node whose presence on this system forbids opening the calling side.
inline constexpr const char* GLT_SERVICE_NODE = "GLTService";
// Posted to the stop window: the thread's loop ends.
inline constexpr uint32_t MSG_SERVICE_STOP = platform::kMsgUser + 300;

// Starts the service thread for state. False, with nothing started, when the
// thread cannot be started. REQUIRES: the caller holds openCloseLock, has
// reset ServiceControl::ended and stopRequested, and no thread of state runs.
bool startServiceThread(TransportState& state);

// Asks the running service thread to stop (stopRequested, then a message to
// its stop window) and waits until it has ended; a thread that ends on its own
// meanwhile is waited for as well. REQUIRES: a thread was started for this
// connection (ServiceControl::started) and the caller holds openCloseLock and
// no other lock of the state. Never call it on the service thread.
void stopServiceThread(TransportState& state);

// Destroys the connection's node, if there is one, in this order: sets
// nodeClosing; node->shutdown() (a ZVSend inside sendSync wakes); takes
// sendCallMutex, then sendLock; drops a pending batch, clears messageInFlight
// and inFlightBytes, sets node to null; releases both; deletes the node;
// clears nodeClosing. REQUIRES: no callback of the node can run (called on its
// owner thread after its loop, or when that thread has ended) and the caller
// holds neither sendCallMutex nor sendLock.
void destroyNode(TransportState& state);

// The command line the service thread parses: the process's own (nullptr) or
// the one the given services give, which must outlive every service thread
// started meanwhile. Not for production code.
void setHostServicesForTesting(hostenv::HostServices* services);

}  // namespace zv::transport
