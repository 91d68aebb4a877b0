#include "ipc/data_message.h"

#include <atomic>

#include "platform/tick.h"

namespace zv::ipc {
namespace {

std::atomic<DataMessageCompletion> completionHandler{nullptr};

}  // namespace

DataMessage::DataMessage(uint32_t sequence, uint32_t resendCount)
    : IpcMessage(sequence), sendTick(platform::tickCount()), resendCount(resendCount) {
    timeout = kDataMessageTimeoutMs;
}

void DataMessage::onComplete() {
    if (DataMessageCompletion handler = completionHandler.load(std::memory_order_acquire)) {
        handler(*this);
    }
}

void setDataMessageCompletion(DataMessageCompletion handler) {
    completionHandler.store(handler, std::memory_order_release);
}

}  // namespace zv::ipc
