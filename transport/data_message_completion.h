// The completion of every DataMessage of this end (data requests, batches,
// resent copies, keep-alive requests): it adapts the send window to the reply
// time, switches on the options the partner accepted, turns the message's
// status into the connection status, resends a timed-out request, and after
// a success hands the pending batch to the node.
//
// The handler is registered with ipc::setDataMessageCompletion when the
// library is loaded. It runs where the node completes the message: on the
// service thread for replies and time-outs, on the sending thread (possibly
// holding sendLock) for a request the node could not hand on
// (STATUS_NOT_SENT), and on the thread that shuts the node down for requests
// still pending then. It takes sendLock only to resend and after a success,
// never for STATUS_NOT_SENT, and holds no other lock.
#pragma once

#include <cstdint>

#include "ipc/data_message.h"
#include "transport/transport_state.h"

namespace zv::transport {

// A timed-out request is sent again while its resendCount is below this, so
// it goes out at most four times.
inline constexpr uint32_t MAX_RESEND_COUNT = 3;

enum class CompletionKind {
    Succeeded,  // store TRANSP_OK, then release the pending batch
    Failed,     // store the failure, wake ZVSend and ZVReceive
    Resend,     // send a copy again; nothing is stored
};

struct CompletionAction {
    CompletionKind kind;
    int32_t status;  // what is stored: TRANSP_OK or the failure; unused for Resend
    bool quit;       // end the service thread's loop once the failure is stored
};

// The status mapping: what a completion with this message status does, for a
// message resent resendCount times, on the answering side or not.
// REPLY_REFUSED and REPLY_NO_RESPONSE give TRANSP_ERROR_REFUSED and
// TRANSP_ERROR_NO_RESPONSE with a quit on the calling side only; on the
// answering side they are failures like any unknown status.
CompletionAction completionActionFor(int32_t messageStatus, uint32_t resendCount,
                                     bool answeringSide);

// The completion itself, on the given state. While the node is being
// destroyed (state.nodeClosing), a request that the node fails with
// STATUS_NOT_SENT is left to the node to free and changes nothing: a normal
// close leaves no failure behind. Otherwise, in order: window adaptation (every
// status), options from a 4-byte reply item 0, then the action of
// completionActionFor. A failure sets dataEvent and windowEvent after the
// status is stored (the first failure stands, storeConnectionFailure); a
// quit is posted to the calling thread (the service
// thread, where the replies that call for it complete). A resend goes to
// state.node with the same sequence and remote name, copies of the items and
// resendCount + 1 (the node gives it a new correlation id); a copy that cannot
// be made for lack of memory is a delivery failure.
// REQUIRES: no lock held but, for STATUS_NOT_SENT, possibly sendLock.
void completeDataMessage(TransportState& state, ipc::DataMessage& message);

// Stores a failure of the connection: the first failure stands, so status
// takes `failure` only while it is TRANSP_OK (a refusal is not overwritten by
// the delivery error of the requests that wind down after it). Then, either
// way, sets dataEvent, windowEvent and the linger's drainEvent, so that a
// waiting ZVReceive, ZVSend or ZVClose looks at the status. True when
// `failure` was stored. Any thread; takes no lock.
bool storeConnectionFailure(TransportState& state, int32_t failure);

// Tests only: the state the registered handler works on (nullptr: state()).
void setCompletionStateForTesting(TransportState* state);

}  // namespace zv::transport
