/*
 * Adds one shared offset to either the live monotonic clock or a start value captured at
 * installation, and registers the chosen sum as the platform's tick source.
 */
#include "tests/host/host_clock.h"

#include <atomic>
#include <ctime>

#include "platform/tick.h"

namespace zv::testhost {
namespace {

std::atomic<uint64_t> advanced{0};
std::atomic<uint32_t> virtualStart{0};

uint32_t monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The cast keeps the low 32 bits, so the count wraps after about 49.7 days; 5 s and 250000000
    // ns give 5250.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

uint32_t realTick() {
    return monotonicMilliseconds() + static_cast<uint32_t>(advanced.load());
}

uint32_t virtualTick() {
    return virtualStart.load() + static_cast<uint32_t>(advanced.load());
}

}  // namespace

void installClock(ClockMode mode) {
    if (mode == ClockMode::kVirtual) {
        // Stored before the source is registered, so no virtual reading starts from 0.
        virtualStart.store(monotonicMilliseconds());
        platform::setTickSourceForTesting(&virtualTick);
    } else {
        platform::setTickSourceForTesting(&realTick);
    }
}

void advanceClock(uint32_t milliseconds) {
    advanced.fetch_add(milliseconds);
}

uint64_t clockAdvanced() {
    return advanced.load();
}

}  // namespace zv::testhost
