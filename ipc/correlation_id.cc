#include "ipc/correlation_id.h"

#include <atomic>

#include "platform/tick.h"

namespace zv::ipc {
namespace {

// Seeded when the library is loaded, so that ids of successive processes are
// unlikely to meet.
std::atomic<uint32_t> nextCorrelationId{platform::tickCount()};

}  // namespace

uint32_t takeCorrelationId() {
    return nextCorrelationId.fetch_add(1, std::memory_order_relaxed);
}

uint32_t peekNextCorrelationId() {
    return nextCorrelationId.load(std::memory_order_relaxed);
}

}  // namespace zv::ipc
