/*
 * A DataMessage takes its block from a shared pool, stamps its send tick, lends its item bytes
 * when the request is built, and on completion calls the one handler registered for the whole
 * process.
 */
#include "ipc/data_message.h"

#include <atomic>

#include "ipc/block_pool.h"
#include "ipc/message_buffer.h"
#include "platform/tick.h"

namespace zv::ipc {
namespace {

std::atomic<DataMessageCompletion> completionHandler{nullptr};

// A request in flight, a pending batch and a resent copy or two per end.
constexpr size_t kPooledDataMessages = 8;

auto& messagePool() {
    return pooled<DataMessage, kPooledDataMessages>();
}

}  // namespace

DataMessage::DataMessage(uint32_t sequence, uint32_t resendCount)
    : IpcMessage(sequence), sendTick(platform::tickCount()), resendCount(resendCount) {
    // Replaces the base class's timeout; clearRequest would put the default back.
    timeout = kDataMessageTimeoutMs;
}

void DataMessage::onComplete() {
    // Loaded once, so the handler tested is the handler called even if another thread replaces it
    // meanwhile.
    if (DataMessageCompletion handler = completionHandler.load(std::memory_order_acquire)) {
        handler(*this);
    }
}

bool DataMessage::buildRequestParts(RequestParts* out) {
    return buildRequestPartsOf(MSG_REQUEST, out);
}

void* DataMessage::operator new(size_t size) {
    // The nothrow form chooses between pool and heap, so both forms follow one rule.
    void* block = operator new(size, std::nothrow);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* DataMessage::operator new(size_t size, const std::nothrow_t&) noexcept {
    return size == sizeof(DataMessage) ? messagePool().acquire()
                                       : ::operator new(size, std::nothrow);
}

void DataMessage::operator delete(void* block, size_t size) noexcept {
    // Must match the size test in operator new, or a heap block of another size would enter the
    // pool.
    if (size == sizeof(DataMessage)) {
        messagePool().release(block);
    } else {
        ::operator delete(block);
    }
}

void setDataMessageCompletion(DataMessageCompletion handler) {
    completionHandler.store(handler, std::memory_order_release);
}

}  // namespace zv::ipc
