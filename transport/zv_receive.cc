// ZVReceive: hands the host the next packet in number order.
#include "transport/zv_receive.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "kadzv32.h"
#include "transport/receive_ring.h"

namespace zv::transport {
namespace {

struct HookSlot {
    std::atomic<bool> set{false};  // spares every pass the lock while no test hook is set
    std::mutex lock;
    std::function<void(ReceiveStage)> hook;
};

HookSlot& hookSlot() {
    static HookSlot slot;
    return slot;
}

void runHook(ReceiveStage stage) {
    HookSlot& slot = hookSlot();
    if (!slot.set.load(std::memory_order_acquire)) {
        return;
    }
    std::function<void(ReceiveStage)> hook;
    {
        std::lock_guard<std::mutex> hold(slot.lock);
        hook = slot.hook;
    }
    if (hook) {
        hook(stage);
    }
}

}  // namespace

int32_t receivePacket(TransportState& state, void* buffer, uint32_t capacity) {
    int32_t status = state.status.load();
    if (status != TRANSP_OK) {
        return status;
    }
    state.trace(trace::TRACE_RCV, "ZVReceive starting.");
    for (;;) {
        if (state.closed.load() != 0) {
            return TRANSP_ERROR_CLOSED;
        }
        runHook(ReceiveStage::kPassStarted);
        const TakeResult taken = takeNextPacket(state, static_cast<uint8_t*>(buffer), capacity);
        switch (taken.kind) {
            case TakeResult::kDelivered:
                // The dump shows what the buffer really holds: a compressed
                // slot may be longer than the packet it expanded to.
                state.trace(trace::TRACE_RCV, "ZVReceive succeeded.", buffer,
                            std::min(taken.slotLength, taken.packetLength), taken.nextSequence);
                return TRANSP_OK;
            case TakeResult::kTooLarge:
                state.trace(trace::TRACE_RCV, "ZVReceive failed. Rc = TRANSP_ERROR_BUFFER");
                return TRANSP_ERROR_BUFFER;
            case TakeResult::kBadPacket:
                return TRANSP_ERROR_ZORVIK;
            case TakeResult::kNotArrived:
                break;
        }
        // dataEvent has just been reset. ZVClose sets closed before it sets
        // the event, and a completion stores its status before; so a close or
        // a failure that came before the reset is seen here, and one that
        // comes after it ends the wait.
        if ((status = state.status.load()) != TRANSP_OK) {
            return status;
        }
        if (state.closed.load() != 0) {
            return TRANSP_ERROR_CLOSED;
        }
        runHook(ReceiveStage::kWaiting);
        state.dataEvent.wait();
        if ((status = state.status.load()) != TRANSP_OK) {
            return status;
        }
    }
}

void setReceiveHookForTesting(std::function<void(ReceiveStage)> hook) {
    HookSlot& slot = hookSlot();
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.set.store(static_cast<bool>(hook), std::memory_order_release);
    slot.hook = std::move(hook);
}

}  // namespace zv::transport

// The packet numbered receiveSequence, in order; see receivePacket.
extern "C" __attribute__((visibility("default"))) int32_t ZVReceive(void* buffer,
                                                                    uint32_t capacity) {
    return zv::transport::receivePacket(zv::transport::state(), buffer, capacity);
}
