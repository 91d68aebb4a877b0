// ZVSend and the two paths of a packet: alone and waited for, or batched
// under the send window.
#include "transport/zv_send.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "ipc/data_message.h"
#include "ipc/service_node.h"
#include "kadzv32.h"
#include "transport/compress_packet.h"
#include "transport/data_message_completion.h"
#include "transport/send_window.h"
#include "transport/transport_node.h"

namespace zv::transport {
namespace {

std::atomic<WindowWaitObserver> g_windowWaitObserver{nullptr};

// How the part of a call under sendLock ended.
struct Handover {
    bool handed;     // the packet went to the node or into the pending batch
    int32_t result;  // when not handed: what the call returns
};

// The node to send through, or nullptr when there is no open connection.
TransportNode* openNode(TransportState& state) ZV_REQUIRES(state.sendLock) {
    return state.closed.load() != 0 ? nullptr : state.node.load();
}

// The node is being taken down (ZVClose has begun).
bool closing(const TransportState& state) {
    return state.nodeClosing.load() != 0 || state.closed.load() != 0;
}

// A packet whose copy could not be made: it is lost, and the partner would
// wait for its number, so the connection reports a delivery failure.
Handover lostForLackOfMemory(TransportState& state) {
    storeConnectionFailure(state, TRANSP_ERROR_DELIVERY);
    return {false, state.status.load()};
}

// A first transmission to the partner; nullptr when memory runs out.
std::unique_ptr<ipc::DataMessage> newDataMessage(uint32_t sequence, const std::string& partner) {
    std::unique_ptr<ipc::DataMessage> message(new (std::nothrow) ipc::DataMessage(sequence, 0));
    if (message != nullptr) {
        message->setRemoteName(partner.c_str());
    }
    return message;
}

// Single-request path: the packet goes alone (the first one with the option
// item) and the call waits for its completion without sendLock.
Handover sendAlone(TransportState& state, TransportNode& node, const PacketItem& item)
    ZV_RELEASE(state.sendLock) {
    const uint32_t number = state.sendSequence.load();
    std::unique_ptr<ipc::DataMessage> message = newDataMessage(number, state.partnerName.value());
    // The first request of the connection, whatever its number, proposes the options.
    const bool first = state.firstRequestSent.load() == 0;
    const bool whole =
        message != nullptr && message->addRequestItem(item.data, item.length) &&
        (!first || message->addRequestItem(FIRST_REQUEST_OPTIONS, sizeof FIRST_REQUEST_OPTIONS));
    if (!whole) {
        state.sendLock.unlock();
        return lostForLackOfMemory(state);
    }
    state.firstRequestSent.store(1);
    state.sendSequence.store(number + 1);
    state.messageInFlight = 1;
    state.sendLock.unlock();

    node.sendSync(*message);
    // Shutting the node down fails the request; the completion stored nothing
    // then, and the packet did not go.
    if (message->status == ipc::STATUS_NOT_SENT && closing(state)) {
        return {false, TRANSP_ERROR_CLOSED};
    }
    return {true, TRANSP_OK};
}

// The current window in bytes.
uint32_t windowBytes(TransportState& state) ZV_REQUIRES(state.sendLock) {
    const uint32_t index =
        std::min<uint32_t>(state.windowIndex.load(), static_cast<uint32_t>(WINDOW_SIZE_COUNT - 1));
    return state.windowSizes[index];
}

// Whether the packet numbered `number` may go now.
bool admitted(TransportState& state, uint32_t itemLength, uint32_t number)
    ZV_REQUIRES(state.sendLock) {
    const ipc::DataMessage* batch = state.pendingMessage;
    return packetFitsWindow(state.inFlightBytes, itemLength, windowBytes(state)) &&
           batchHasRoom(batch != nullptr, batch != nullptr ? batch->sequence : 0,
                        batch != nullptr ? batch->requestCount() : 0, number);
}

// Batching path: the number is taken first; then the call waits for window
// room, and the packet goes at once when nothing is in flight or joins the
// pending batch.
Handover sendBatched(TransportState& state, const PacketItem& item) ZV_RELEASE(state.sendLock) {
    const uint32_t number = state.sendSequence.load();
    state.sendSequence.store(number + 1);

    while (!admitted(state, item.length, number)) {
        // The event is reset under sendLock, and the completion hands the
        // batch over under sendLock before it sets it: no release is missed.
        state.windowEvent.reset();
        state.sendLock.unlock();
        // Looked at after the reset, so that a failure or a ZVClose coming
        // after this point finds the event to set again.
        const int32_t failure = state.status.load();
        if (failure != TRANSP_OK) {
            return {false, failure};
        }
        if (state.closed.load() != 0) {
            return {false, TRANSP_ERROR_CLOSED};
        }
        if (WindowWaitObserver observer = g_windowWaitObserver.load()) {
            observer(number);
        }
        state.windowEvent.wait();
        const int32_t woken = state.status.load();
        if (woken != TRANSP_OK) {
            return {false, woken};
        }
        state.sendLock.lock();
    }

    TransportNode* node = openNode(state);
    if (node == nullptr) {
        state.sendLock.unlock();
        return {false, TRANSP_ERROR_CLOSED};
    }
    if (state.messageInFlight == 0) {
        // Nothing in flight: the packet goes now and is not counted against
        // the window.
        std::unique_ptr<ipc::DataMessage> message =
            newDataMessage(number, state.partnerName.value());
        if (message == nullptr || !message->addRequestItem(item.data, item.length)) {
            state.sendLock.unlock();
            return lostForLackOfMemory(state);
        }
        state.messageInFlight = 1;
        // Sent after sendLock is released: the send wakes the partner, and on
        // one CPU the woken partner's reply runs this end's completion, which
        // takes sendLock. With messageInFlight set nothing else sends a data
        // request before this one (a batch goes only on a reply to it, a
        // keep-alive only with nothing in flight), and sendCallMutex keeps
        // the node alive.
        state.sendLock.unlock();
        node->sendAsync(std::move(message));
        return {true, TRANSP_OK};
    } else {
        std::unique_ptr<ipc::DataMessage> fresh;
        ipc::DataMessage* batch = state.pendingMessage;
        if (batch == nullptr) {
            fresh = newDataMessage(number, state.partnerName.value());
            batch = fresh.get();
            // Room for the whole window up front: the packets that join the
            // batch are copied once, never moved by a growing store. Without
            // it the appends still get room as they go.
            if (batch != nullptr) {
                (void)batch->reserveRequestBytes(std::max(windowBytes(state), item.length));
            }
        }
        if (batch == nullptr || !batch->addRequestItem(item.data, item.length)) {
            state.sendLock.unlock();
            return lostForLackOfMemory(state);
        }
        if (fresh != nullptr) {
            state.pendingMessage = fresh.release();
        }
        state.inFlightBytes += item.length;
    }
    state.sendLock.unlock();
    return {true, TRANSP_OK};
}

}  // namespace

int32_t sendPacket(TransportState& state, const void* packet, uint32_t length) {
    const int32_t entry = state.status.load();
    if (entry != TRANSP_OK) {
        return entry;
    }
    state.trace(trace::TRACE_SND, "ZVSend starting.");
    platform::MutexLock callHold(state.sendCallMutexOnce());

    state.sendLock.lock();
    TransportNode* node = openNode(state);
    if (node == nullptr) {
        state.sendLock.unlock();
        return TRANSP_ERROR_CLOSED;
    }
    if (state.answering.load() != 0 && state.partnerName.empty()) {
        // The answering side has no partner before the first request has
        // arrived: refused with nothing changed (no number spent, nothing in
        // flight, the encoder untouched); the host may try again later.
        state.sendLock.unlock();
        return TRANSP_ERROR_CLOSED;
    }
    // Compressed only after the open check: a packet refused at once never
    // reaches the encoder, whose state must match the partner's decoder.
    const PacketItem item = compressPacket(state, static_cast<const uint8_t*>(packet), length);
    const Handover handover =
        state.batching.load() == 0 ? sendAlone(state, *node, item) : sendBatched(state, item);
    if (!handover.handed) {
        return handover.result;
    }

    const int32_t status = state.status.load();
    if (status == TRANSP_OK) {
        // The dump shows what was handed on, never more than it holds.
        state.trace(trace::TRACE_SND, "ZVSend succeeded.", item.data, std::min(length, item.length),
                    state.sendSequence.load());
    }
    return status;
}

void setWindowWaitObserverForTesting(WindowWaitObserver observer) {
    g_windowWaitObserver.store(observer);
}

}  // namespace zv::transport

extern "C" __attribute__((visibility("default"))) int32_t ZVSend(const void* packet,
                                                                 uint32_t length) {
    return zv::transport::sendPacket(zv::transport::state(), packet, length);
}
