// The service thread's body, its stop window and the destruction of its node.
#include "transport/service_thread.h"

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "hostenv/command_line.h"
#include "ipc/data_message.h"
#include "ipc/echo_message.h"
#include "ipc/messaging_binding.h"
#include "platform/thread.h"
#include "transport/data_message_completion.h"
#include "transport/transport_node.h"

namespace zv::transport {
namespace {

std::atomic<hostenv::HostServices*> testServices{nullptr};

// The window through which ZVClose ends the thread's loop: a message to it
// asks for the thread's quit from within the thread, which is the only way a
// quit request reaches a message loop. Lives on the service thread from its
// start until its node is wound down.
class StopWindow {
  public:
    explicit StopWindow(ServiceControl& control) : control_(control) {
        handle_ = platform::createWindow(
            [](platform::WindowHandle, uint32_t id, uintptr_t, intptr_t) -> intptr_t {
                if (id == MSG_SERVICE_STOP) {
                    platform::postQuitMessage(0);
                }
                return 0;
            });
        control_.window.store(handle_);
    }
    ~StopWindow() {
        control_.window.store(platform::kNoWindow);
        if (handle_ != platform::kNoWindow) {
            platform::destroyWindow(handle_);
        }
    }
    StopWindow(const StopWindow&) = delete;
    StopWindow& operator=(const StopWindow&) = delete;

    bool valid() const { return handle_ != platform::kNoWindow; }

  private:
    ServiceControl& control_;
    platform::WindowHandle handle_ = platform::kNoWindow;
};

// Opening failed: ZVOpen returns -3, closed stays as it is.
bool failOpening(TransportState& state) {
    state.status.store(TRANSP_ERROR_ZORVIK);
    state.openedEvent.set();
    return false;
}

bool present(const hostenv::CommandLine::Text& text) {
    return text.has_value() && !text->empty();
}

// Present and short enough for partnerName or connectionInfo.
bool fitsLongText(const hostenv::CommandLine::Text& text) {
    return present(text) && text->size() < LONG_TEXT_CAPACITY;
}

TransportNode* createNode(TransportState& state, const char* name) {
    TransportNode* node = new (std::nothrow) TransportNode(name, state);
    state.node.store(node);
    return node;
}

bool openCallingSide(TransportState& state, const hostenv::CommandLine& commandLine) {
    if (ipc::nodeExists(GLT_SERVICE_NODE) != 0) {
        return failOpening(state);
    }
    TransportNode* node = nullptr;
    std::string connectionText;
    if (commandLine.remoteMode == 1) {
        // A missing, empty or over-long option is refused rather than opened
        // under an empty or cut name; nothing is changed then.
        if (!present(commandLine.optionL) || !fitsLongText(commandLine.optionN) ||
            !fitsLongText(commandLine.optionS)) {
            return failOpening(state);
        }
        state.remoteFlag.store(1);
        node = createNode(state, commandLine.optionL->c_str());
        state.partnerName.assign(commandLine.optionN->c_str());
        connectionText = *commandLine.optionS;
    } else {
        state.remoteFlag.store(0);
        node = createNode(state, state.localName.value().c_str());
        state.partnerName.assign(state.destinationName.value().c_str());
        connectionText = "Local";
    }
    state.connectionInfo.assign(connectionText.c_str());
    if (node == nullptr || !node->isValid()) {
        return failOpening(state);  // the node stays for ZVClose
    }
    // Waits until the partner answered or the echo timed out; the outcome
    // changes nothing.
    ipc::EchoMessage greeting(ECHO_SEQUENCE);
    greeting.setRemoteName(state.partnerName.value().c_str());
    node->sendSync(greeting);
    node->setTimer(CALLING_FIRST_TIMER_MS);
    return true;
}

bool openAnsweringSide(TransportState& state) {
    state.answering.store(1);
    TransportNode* node = createNode(state, state.localName.value().c_str());
    if (node == nullptr || !node->isValid()) {
        return failOpening(state);
    }
    state.partnerName.clear();
    state.connectionInfo.clear();
    node->setTimer(STEADY_TIMER_MS);
    return true;
}

// After the loop (or a failed opening): see the top of service_thread.h.
void windDown(TransportState& state) {
    // From here on an echo or data request that fails with STATUS_NOT_SENT
    // was failed by this end's own shutdown, not by the partner.
    state.service.loopEnded.store(1);
    const int32_t endStatus = state.loopEndStatus.load();
    if (endStatus != TRANSP_OK) {
        // A refused or unanswered takeover on the answering side: the host's
        // ZVReceive and ZVSend learn it like any failure.
        storeConnectionFailure(state, endStatus);
    }
    state.service.drainEvent.set();
    if (state.service.stopRequested.load() != 0) {
        destroyNode(state);
    } else if (TransportNode* node = state.node.load()) {
        node->shutdown();
    }
}

void serviceThreadBody(TransportState& state) {
    {
        std::optional<hostenv::CommandLine> commandLine;
        if (hostenv::HostServices* services = testServices.load()) {
            commandLine.emplace(1, *services);
        } else {
            commandLine.emplace(1);
        }
        platform::raiseToHighestNormalPriority();  // refused without privileges; no matter
        StopWindow stopWindow(state.service);
        bool open = false;
        if (!stopWindow.valid()) {
            open = failOpening(state);  // ZVClose could never end the loop
        } else if (!state.destinationName.empty()) {
            open = openCallingSide(state, *commandLine);
        } else {
            open = openAnsweringSide(state);
        }
        if (open) {
            TransportNode* node = state.node.load();
            state.closed.store(0);
            state.openedEvent.set();
            node->run();
        }
        windDown(state);
    }
    state.service.ended.set();  // the last touch of the state
}

}  // namespace

bool startServiceThread(TransportState& state) {
    return platform::startThread([&state] { serviceThreadBody(state); }, SERVICE_THREAD_STACK_SIZE);
}

void stopServiceThread(TransportState& state) {
    state.service.stopRequested.store(1);
    const platform::WindowHandle window = state.service.window.load();
    if (window != platform::kNoWindow) {
        // Fails only when the thread is winding down already.
        platform::postMessage(window, MSG_SERVICE_STOP, 0, 0);
    }
    state.service.ended.wait();
}

void destroyNode(TransportState& state) {
    std::unique_ptr<TransportNode> node(state.node.load());
    if (!node) {
        return;
    }
    state.nodeClosing.store(1);
    node->shutdown();
    std::unique_ptr<ipc::DataMessage> batch;
    {
        // Every ZVSend holds sendCallMutex for its whole call: once it is
        // taken here, no host thread is inside a send on the node.
        platform::MutexLock callHold(state.sendCallMutexOnce());
        platform::MutexLock sendHold(state.sendLock);
        batch.reset(state.pendingMessage);
        state.pendingMessage = nullptr;
        state.messageInFlight = 0;
        state.inFlightBytes = 0;
        state.node.store(nullptr);
    }
    batch.reset();
    node.reset();
    state.nodeClosing.store(0);
}

void setHostServicesForTesting(hostenv::HostServices* services) {
    testServices.store(services);
}

}  // namespace zv::transport
