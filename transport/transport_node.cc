// TransportNode: construction and the node timer's handler with its echo and
// keep-alive requests. The request handler is in request_handler.cc.
#include "transport/transport_node.h"

#include <memory>
#include <new>
#include <string>

#include "ipc/data_message.h"
#include "ipc/echo_message.h"
#include "ipc/service_node.h"
#include "transport/data_message_completion.h"

namespace zv::transport {

TransportNode::TransportNode(const char* name, TransportState& state)
    : ServiceNode(name), state_(state) {}

TransportNode::~TransportNode() = default;

namespace {

// The echo request of the node timer. Its outcome tells whether the partner's
// node is still there (see onTimer in transport_node.h).
class PartnerEcho : public ipc::EchoMessage {
  public:
    explicit PartnerEcho(TransportState& state) : EchoMessage(ECHO_SEQUENCE), state_(state) {}

    void onComplete() override { noteEchoOutcome(state_, status); }

  private:
    TransportState& state_;
};

}  // namespace

void noteEchoOutcome(TransportState& state, int32_t echoStatus) {
    // Once the loop has ended or ZVClose has begun, a failed echo says
    // nothing about the partner: this end's own shutdown failed it.
    if (state.service.loopEnded.load() != 0 || state.nodeClosing.load() != 0 ||
        state.closed.load() != 0) {
        return;
    }
    if (echoStatus == ipc::STATUS_NOT_SENT) {
        // The messaging library refused it at once: the partner's node is gone.
        storeConnectionFailure(state, TRANSP_ERROR_DELIVERY);
    } else if (echoStatus == ipc::STATUS_TIMED_OUT) {
        if (state.echoesUnanswered.fetch_add(1) + 1 >= ECHO_UNANSWERED_LIMIT) {
            storeConnectionFailure(state, TRANSP_ERROR_DELIVERY);
        }
    } else {
        state.echoesUnanswered.store(0);
    }
}

int TransportNode::onTimer() {
    if (state_.closed.load() != 0) {
        return 1;  // ZVClose lingers: nothing new goes out
    }
    const bool calling = !state_.destinationName.empty();
    if (calling && hostHasTakenPacket(state_)) {
        // Repeated on every later tick without further effect.
        setTimer(STEADY_TIMER_MS);
    }
    // The calling side always has a partner; the answering side once the
    // first request has made its sender the partner.
    const std::string partner = state_.partnerName.value();
    if (calling || !partner.empty()) {
        std::unique_ptr<PartnerEcho> echo(new (std::nothrow) PartnerEcho(state_));
        if (echo) {
            echo->setRemoteName(partner.c_str());
            sendAsync(std::move(echo));
        }
    }
    platform::MutexLock hold(state_.sendLock);
    const uint32_t number = state_.sendSequence.load();
    if (state_.messageInFlight != 0 || state_.firstRequestSent.load() == 0) {
        return 1;  // data in flight, or nothing sent yet
    }
    std::unique_ptr<ipc::DataMessage> keepAlive(new (std::nothrow) ipc::DataMessage(number, 0));
    const uint8_t item[KEEP_ALIVE_ITEM_LENGTH] = {0, 0};
    if (!keepAlive || !keepAlive->addRequestItem(item, KEEP_ALIVE_ITEM_LENGTH)) {
        return 1;  // out of memory: no number spent, the next tick tries again
    }
    state_.messageInFlight = 1;
    state_.sendSequence.store(number + 1);  // the keep-alive consumes a number
    keepAlive->setRemoteName(state_.partnerName.value().c_str());
    sendAsync(std::move(keepAlive));
    return 1;
}

}  // namespace zv::transport
