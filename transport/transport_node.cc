// TransportNode: construction and the node timer's handler with its echo and
// keep-alive requests. The request handler is in request_handler.cc.
#include "transport/transport_node.h"

#include <memory>
#include <new>
#include <string>

#include "ipc/data_message.h"
#include "ipc/echo_message.h"

namespace zv::transport {

TransportNode::TransportNode(const char* name, TransportState& state)
    : ServiceNode(name), state_(state) {}

TransportNode::~TransportNode() = default;

int TransportNode::onTimer() {
    if (!state_.destinationName.empty()) {
        // Calling side. Repeated on every later tick without further effect.
        if (hostHasTakenPacket(state_)) {
            setTimer(STEADY_TIMER_MS);
        }
        std::unique_ptr<ipc::EchoMessage> echo(new (std::nothrow) ipc::EchoMessage(ECHO_SEQUENCE));
        if (echo) {
            echo->setRemoteName(state_.partnerName.value().c_str());
            sendAsync(std::move(echo));  // its outcome is not looked at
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
