#include "ipc/correlation_id.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>

#include "platform/tick.h"

namespace zv::ipc {
namespace {

// A random start, so that another node cannot guess the ids of a process's
// requests from when it was started. Should the kernel have no random source
// (never on a supported kernel), the tick count still keeps successive
// processes apart.
uint32_t firstCorrelationId() {
    uint32_t value = 0;
    ssize_t got;
    do {
        got = ::getrandom(&value, sizeof value, GRND_NONBLOCK);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof value)) {
        do {
            got = ::getrandom(&value, sizeof value, 0);
        } while (got < 0 && errno == EINTR);
    }
    return got == static_cast<ssize_t>(sizeof value) ? value : platform::tickCount();
}

std::atomic<uint32_t> nextCorrelationId{firstCorrelationId()};

}  // namespace

uint32_t takeCorrelationId() {
    return nextCorrelationId.fetch_add(1, std::memory_order_relaxed);
}

uint32_t peekNextCorrelationId() {
    return nextCorrelationId.load(std::memory_order_relaxed);
}

}  // namespace zv::ipc
