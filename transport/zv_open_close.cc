// ZVOpen and ZVClose.
#include "transport/zv_open_close.h"

#include <cstring>
#include <memory>

#include "ipc/data_message.h"
#include "kadzv32.h"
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
    control.ended.reset();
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

int32_t closeConnection(TransportState& state) {
    ServiceControl& control = state.service;
    platform::MutexLock hold(control.openCloseLock);
    {
        // The packets batched so far still go to the messaging library.
        platform::MutexLock sendHold(state.sendLock);
        if (state.batching.load() != 0 && state.pendingMessage != nullptr) {
            std::unique_ptr<ipc::DataMessage> batch(state.pendingMessage);
            state.pendingMessage = nullptr;
            if (TransportNode* node = state.node.load()) {
                node->sendAsync(std::move(batch));
            }
        }
    }
    state.closed.store(1);
    // Wake every wait on the connection; each looks at closed again. None of
    // these is reset here: each waiter resets its event itself, under its
    // lock, before it waits, so a reset here could only lose a wake-up.
    state.dataEvent.set();
    state.windowEvent.set();
    state.ringSpaceEvent.set();
    if (control.started) {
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
