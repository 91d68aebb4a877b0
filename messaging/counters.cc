#include "messaging/counters.h"

#include <cstring>

namespace zv::messaging {
namespace {

constexpr int kCounterCount = static_cast<int>(Counter::kCount);
static_assert(sizeof(WzvCounters) == kCounterCount * sizeof(uint64_t),
              "WzvCounters holds one uint64_t per Counter, in order");

std::atomic<uint64_t> values[kCounterCount];

}  // namespace

void count(Counter counter) {
    values[static_cast<int>(counter)].fetch_add(1, std::memory_order_relaxed);
}

void readCounters(WzvCounters* counters) {
    uint64_t copy[kCounterCount];
    for (int i = 0; i < kCounterCount; ++i) {
        copy[i] = values[i].load(std::memory_order_relaxed);
    }
    std::memcpy(counters, copy, sizeof copy);
}

}  // namespace zv::messaging
