#include "transport/data_message_completion.h"

#include <atomic>
#include <memory>
#include <new>

#include "ipc/service_node.h"
#include "platform/message_queue.h"
#include "platform/tick.h"
#include "transport/send_window.h"
#include "transport/transport_node.h"

namespace zv::transport {
namespace {

std::atomic<TransportState*> g_stateForTesting{nullptr};

uint32_t loadLittleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// windowIndex is written without a lock; completions on the service thread
// and failed sends on host threads may meet, so the step is one atomic update.
void adaptWindow(TransportState& state, const ipc::DataMessage& message) {
    uint64_t itemBytes = 0;
    for (uint32_t i = 0; i < message.requestCount(); ++i) {
        itemBytes += message.requestItemLength(i);
    }
    const uint32_t elapsed = platform::tickElapsed(platform::tickCount(), message.sendTick);
    uint32_t index = state.windowIndex.load();
    while (!state.windowIndex.compare_exchange_weak(
        index, adaptedWindowIndex(index, elapsed, itemBytes, state.windowSizes))) {
    }
}

void takeOptions(TransportState& state, const ipc::DataMessage& message) {
    if (message.replyItemLength(0) != 4) {
        return;
    }
    const uint32_t options = loadLittleEndian32(message.replyItemData(0));
    if ((options & OPTION_BATCHING) != 0) {
        state.batching.store(1);
    }
    if ((options & OPTION_COMPRESSION) != 0) {
        state.compression.store(1);
    }
}

void resend(TransportState& state, const ipc::DataMessage& message) {
    std::unique_ptr<ipc::DataMessage> copy(
        new (std::nothrow) ipc::DataMessage(message.sequence, message.resendCount + 1));
    bool whole = copy != nullptr;
    if (whole) {
        // One store for all the items, as the original had.
        uint64_t bytes = 0;
        for (uint32_t i = 0; i < message.requestCount(); ++i) {
            bytes += message.requestItemLength(i);
        }
        (void)copy->reserveRequestBytes(static_cast<size_t>(bytes));
    }
    for (uint32_t i = 0; whole && i < message.requestCount(); ++i) {
        whole = copy->addRequestItem(message.requestItemData(i), message.requestItemLength(i));
    }
    if (!whole) {
        storeConnectionFailure(state, TRANSP_ERROR_DELIVERY);
        return;
    }
    copy->setRemoteName(message.remoteName());
    platform::MutexLock hold(state.sendLock);
    if (TransportNode* node = state.node.load()) {
        node->sendAsync(std::move(copy));
    }
}

// After a success: the pending batch becomes the request in flight, and the
// packets waiting for room may go on; with no batch nothing is in flight.
void releasePendingBatch(TransportState& state) {
    std::unique_ptr<ipc::IpcMessage> batch;
    TransportNode* node = nullptr;
    {
        platform::MutexLock hold(state.sendLock);
        // A lingering ZVClose looks again (under sendLock, so after this change).
        state.service.drainEvent.set();
        if (state.pendingMessage == nullptr) {
            state.messageInFlight = 0;
            return;
        }
        // Without a node the connection is being taken down; its destroyer
        // disposes of the batch.
        node = state.node.load();
        if (node == nullptr) {
            return;
        }
        batch.reset(state.pendingMessage);
        state.pendingMessage = nullptr;
        state.inFlightBytes = 0;
    }
    // Both after sendLock is released, so that neither the woken partner nor
    // a woken ZVSend has to wait for it. A ZVSend that waits for room reset
    // windowEvent under sendLock before it looked, so this later set reaches
    // it. The room is announced before the batch goes: the host then starts
    // the next batch while this one travels. Sent first, the batch could be
    // answered before the host had added a packet (on one CPU the partner
    // runs inside the send), and the completion, finding no batch, would
    // leave nothing in flight: the host's next packet would go alone, a whole
    // round trip for one packet. The batch is the request in flight now
    // (messageInFlight stays 1), so the woken host only adds to the next
    // batch and nothing else sends before it; the node lives on, as only its
    // own thread, which runs this completion, destroys it.
    state.windowEvent.set();
    node->sendAsync(std::move(batch));
}

void onDataMessageComplete(ipc::DataMessage& message) {
    TransportState* forTesting = g_stateForTesting.load();
    completeDataMessage(forTesting != nullptr ? *forTesting : state(), message);
}

// Registered while the library loads, before any node can exist.
[[maybe_unused]] const bool g_registered =
    (ipc::setDataMessageCompletion(&onDataMessageComplete), true);

}  // namespace

bool storeConnectionFailure(TransportState& state, int32_t failure) {
    int32_t expected = TRANSP_OK;
    const bool stored = state.status.compare_exchange_strong(expected, failure);
    state.dataEvent.set();
    state.windowEvent.set();
    state.service.drainEvent.set();
    return stored;
}

CompletionAction completionActionFor(int32_t messageStatus, uint32_t resendCount,
                                     bool answeringSide) {
    switch (messageStatus) {
        case REPLY_OK:
            return {CompletionKind::Succeeded, TRANSP_OK, false};
        case REPLY_BUSY:
            return {CompletionKind::Failed, TRANSP_ERROR_BUSY, false};
        case REPLY_REFUSED:
            if (!answeringSide) {
                return {CompletionKind::Failed, TRANSP_ERROR_REFUSED, true};
            }
            break;
        case REPLY_NO_RESPONSE:
            if (!answeringSide) {
                return {CompletionKind::Failed, TRANSP_ERROR_NO_RESPONSE, true};
            }
            break;
        case ipc::STATUS_TIMED_OUT:
            if (resendCount < MAX_RESEND_COUNT) {
                return {CompletionKind::Resend, TRANSP_OK, false};
            }
            break;
        default:
            break;
    }
    return {CompletionKind::Failed, TRANSP_ERROR_DELIVERY, false};
}

void completeDataMessage(TransportState& state, ipc::DataMessage& message) {
    if (message.status == ipc::STATUS_NOT_SENT && state.nodeClosing.load() != 0) {
        return;
    }
    adaptWindow(state, message);
    takeOptions(state, message);
    const CompletionAction action =
        completionActionFor(message.status, message.resendCount, state.answering.load() != 0);
    switch (action.kind) {
        case CompletionKind::Succeeded:
            state.status.store(TRANSP_OK);
            releasePendingBatch(state);
            break;
        case CompletionKind::Failed:
            storeConnectionFailure(state, action.status);
            if (action.quit) {
                platform::postQuitMessage(0);
            }
            break;
        case CompletionKind::Resend:
            resend(state, message);
            break;
    }
}

void setCompletionStateForTesting(TransportState* state) {
    g_stateForTesting.store(state);
}

}  // namespace zv::transport
