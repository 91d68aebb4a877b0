// TransportNode: the connection's service node. It adds to ServiceNode the
// transport's request handler (request_handler.cc: partner rule, consent
// step, option echo, closed check, storing in the receive ring) and the node
// timer's handler (transport_node.cc: echo requests and keep-alive requests
// of both sides).
//
// Threads. Constructed on the service thread, which becomes its owner:
// onRequest and onTimer run there only, called by the node with none of its
// own locks held (onRequest with requestLock). The node is destroyed by the
// service thread after its loop has ended, or by ZVClose once that thread has
// ended (service_thread.h); never while a callback runs.
#pragma once

#include <cstdint>

#include "ipc/ipc_message.h"
#include "ipc/service_node.h"
#include "transport/consent_prompt.h"
#include "transport/transport_state.h"

namespace zv::transport {

// The sequence value of every echo request the transport sends.
inline constexpr uint32_t ECHO_SEQUENCE = 240000;
// Node timer periods.
inline constexpr uint32_t CALLING_FIRST_TIMER_MS = 3000;  // until the host took a packet
inline constexpr uint32_t STEADY_TIMER_MS = 45000;        // afterwards, and answering side
// The single item of a keep-alive request.
inline constexpr uint32_t KEEP_ALIVE_ITEM_LENGTH = 2;
// Echo requests to the partner that may time out in a row before the
// partner counts as gone: as many tries as a data request gets.
inline constexpr uint32_t ECHO_UNANSWERED_LIMIT = 4;

class TransportNode : public ipc::ServiceNode {
  public:
    // Registers the node under `name` (see ServiceNode). The node reads and
    // writes `state`, which must outlive it.
    TransportNode(const char* name, TransportState& state);
    // Nothing beyond the ServiceNode destructor.
    ~TransportNode() override;

    // The request handler, in the order of its checks: the partner rule
    // (REPLY_BUSY), the consent step on the answering side (REPLY_NO_RESPONSE
    // while a prompt is up; a refusal or no answer gives 0: the reply goes and
    // the loop ends), the option echo of request 1, the closed check
    // (REPLY_CLOSED), then each new item into the ring (REPLY_OK). An item
    // that cannot be stored for lack of memory gives REQUEST_NO_REPLY, so the
    // sender resends the request. May block for ring space (2000 ms at a
    // time, until the host takes a packet or the connection is closed) and for
    // the consent prompt. Runs on the owner thread.
    int onRequest(ipc::IpcMessage& request) override;
    // Wakes the host for the items of a request of several, held back until
    // its reply has gone (holdDataEvent).
    void onRequestDone() override;

    // The node timer ran out. Once ZVClose has set closed it sends nothing.
    // Otherwise: on the calling side, switches to 45000 ms once the host has
    // taken a packet; sends an echo request (sequence 240000, answered by the
    // partner's node itself) to the partner, on the calling side always and
    // on the answering side once a request has made its sender the partner,
    // and its outcome goes to noteEchoOutcome; on both sides, sends a
    // keep-alive request when this end has sent a packet and has no data
    // request in flight (under sendLock). Gives 1. Runs on the owner thread.
    int onTimer() override;

  private:
    TransportState& state_;
};

// What the outcome of a timer echo tells about the partner. Ignored once the
// service loop has ended, the node is being destroyed or closed is set (this
// end's own shutdown fails its echoes). Otherwise STATUS_NOT_SENT (the
// messaging library refused it at once: the partner's node is gone) and the
// ECHO_UNANSWERED_LIMIT-th time-out in a row end the connection with
// TRANSP_ERROR_DELIVERY (storeConnectionFailure: ZVReceive and ZVSend wake);
// an answer sets the count of time-outs back to 0. Any thread.
void noteEchoOutcome(TransportState& state, int32_t echoStatus);

// The consent step that onRequest calls: runConsentPrompt unless a test has
// put another in its place.
using ConsentStep = ConsentOutcome (*)(TransportState& state, const char* senderName);
// Replaces the consent step; nullptr restores runConsentPrompt. Not for
// production code.
void setConsentStepForTesting(ConsentStep step);

}  // namespace zv::transport
