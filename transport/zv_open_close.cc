// ZVOpen and ZVClose.
#include "transport/zv_open_close.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ipc/data_message.h"
#include "ipc/messaging_binding.h"
#include "kadzv32.h"
#include "transport/data_message_completion.h"
#include "transport/service_thread.h"
#include "transport/transport_node.h"

namespace zv::transport {
namespace {

constexpr const char* kOpenSucceeded = "ZVOpen succeeded.";
constexpr const char* kOpenFailed = "ZVOpen failed. Rc = TRANSP_ERROR_ZORVIK";

bool fitsName(const char* name) {
    return name == nullptr || strnlen(name, NAME_CAPACITY) < NAME_CAPACITY;
}

}  // namespace

int32_t openConnection(TransportState& state, const char* localName, const char* destinationName) {
    ServiceControl& control = state.service;
    platform::MutexLock hold(control.openCloseLock);
    if (control.started) {
        // The live connection is left alone: no second thread, no new node.
        state.trace(trace::TRACE_COM, kOpenSucceeded);
        return state.status.load();
    }
    if (!fitsName(localName) || !fitsName(destinationName)) {
        state.trace(trace::TRACE_COM, kOpenFailed);
        return TRANSP_ERROR_ZORVIK;
    }
    if (localName != nullptr) {
        state.localName.assign(localName);
    }
    if (destinationName != nullptr) {
        state.destinationName.assign(destinationName);
    }
    control.stopRequested.store(0);
    control.loopEnded.store(0);
    control.ended.reset();
    state.loopEndStatus.store(TRANSP_OK);
    state.echoesUnanswered.store(0);
    if (!startServiceThread(state)) {
        state.trace(trace::TRACE_COM, kOpenFailed);
        return TRANSP_ERROR_ZORVIK;
    }
    control.started = true;
    if (!state.openedEvent.wait()) {
        state.trace(trace::TRACE_COM, kOpenFailed);
        return TRANSP_ERROR_ZORVIK;
    }
    state.trace(trace::TRACE_COM, kOpenSucceeded);
    return state.status.load();
}

namespace {

// Hands a pending batch to the node, so that its packets still reach the
// messaging library before the node goes.
void handOverPendingBatch(TransportState& state) ZV_REQUIRES(state.sendLock) {
    if (state.batching.load() == 0 || state.pendingMessage == nullptr) {
        return;
    }
    std::unique_ptr<ipc::DataMessage> batch(state.pendingMessage);
    state.pendingMessage = nullptr;
    state.inFlightBytes = 0;
    if (TransportNode* node = state.node.load()) {
        node->sendAsync(std::move(batch));
    }
}

// The linger of ZVClose (closed is set already): see closeConnection.
void lingerUntilDrained(TransportState& state) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(lingerCapMs(state));
    for (;;) {
        {
            platform::MutexLock hold(state.sendLock);
            // Reset before the look: a completion that changes something
            // afterwards sets the event again, so no change is missed.
            state.service.drainEvent.reset();
            const bool drained = state.messageInFlight == 0 && state.pendingMessage == nullptr;
            if (drained || state.node.load() == nullptr) {
                return;
            }
            if (state.status.load() != TRANSP_OK || state.service.loopEnded.load() != 0) {
                handOverPendingBatch(state);
                return;
            }
        }
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            platform::MutexLock hold(state.sendLock);
            handOverPendingBatch(state);
            state.trace(trace::TRACE_COM, "ZVClose: linger cap reached.");
            return;
        }
        const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        state.service.drainEvent.waitFor(static_cast<uint32_t>(leftMs));
    }
}

}  // namespace

uint32_t lingerCapMs(TransportState& state) {
    uint32_t timeout = ipc::kDataMessageTimeoutMs;
    if (auto global =
            ipc::boundEntryPoint<ipc::GetGlobalTimeoutFn>(ipc::EntryPoint::kGetGlobalTimeout)) {
        timeout = global(state.partnerName.value().c_str(), timeout);
    }
    const uint64_t cap = uint64_t{timeout} * (MAX_RESEND_COUNT + 1) + LINGER_MARGIN_MS;
    return cap > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(cap);
}

bool closeLingersFromEnvironment(LingerLookup lookup) {
    const char* value = lookup("ZORVIK_CLOSE_LINGER");
    if (value == nullptr || std::strcmp(value, "1") == 0) {
        return true;
    }
    if (std::strcmp(value, "0") == 0) {
        return false;
    }
    std::fprintf(stderr,
                 "kadzv32: ignoring ZORVIK_CLOSE_LINGER=\"%s\": not 0 or 1; ZVClose lingers\n",
                 value);
    return true;
}

int32_t closeConnection(TransportState& state) {
    ServiceControl& control = state.service;
    platform::MutexLock hold(control.openCloseLock);
    const bool linger = state.lingerOnClose.load() != 0;
    {
        // closed is set in the same block that may hand the batch over: a
        // ZVSend that takes sendLock after it finds the connection closed and
        // cannot start a batch that nothing would send.
        platform::MutexLock sendHold(state.sendLock);
        state.closed.store(1);
        if (!linger) {
            handOverPendingBatch(state);
        }
    }
    // Wake every wait on the connection; each looks at closed again. None of
    // these is reset here: each waiter resets its event itself, under its
    // lock, before it waits, so a reset here could only lose a wake-up.
    state.dataEvent.set();
    state.windowEvent.set();
    state.ringSpaceEvent.set();
    if (control.started) {
        if (linger) {
            lingerUntilDrained(state);
        }
        stopServiceThread(state);
    }
    destroyNode(state);  // a node the ended thread left; nothing when it destroyed its own
    state.remoteFlag.store(0);
    state.partnerName.clear();
    state.connectionInfo.clear();
    state.openedEvent.reset();
    control.started = false;
    state.trace(trace::TRACE_COM, "ZVClose succeeded.");
    return TRANSP_OK;
}

}  // namespace zv::transport

// Opens the connection; see openConnection. openArgument is accepted and not
// used.
extern "C" __attribute__((visibility("default"))) int32_t ZVOpen(const char* localName,
                                                                 const char* destinationName,
                                                                 int32_t /*openArgument*/) {
    return zv::transport::openConnection(zv::transport::state(), localName, destinationName);
}

// Closes the connection; see closeConnection. Always 0.
extern "C" __attribute__((visibility("default"))) int32_t ZVClose(void) {
    return zv::transport::closeConnection(zv::transport::state());
}
