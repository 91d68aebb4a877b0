/*
 * Serves a 32-bit millisecond count from the monotonic clock, or from a substitute function held
 * in one atomic pointer that each call reads afresh.
 */
#include "platform/tick.h"

#include <atomic>
#include <ctime>

namespace zv::platform {
namespace {

uint32_t monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The sum is formed in 64 bits, so only the final cast drops high bits.
    uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);  // wraps like the original counter
}

std::atomic<TickSource> tickSource{nullptr};

}  // namespace

uint32_t tickCount() {
    TickSource source = tickSource.load(std::memory_order_acquire);
    return source != nullptr ? source() : monotonicMilliseconds();
}

void setTickSourceForTesting(TickSource source) {
    tickSource.store(source, std::memory_order_release);
}

}  // namespace zv::platform
