/*
 * Decides whether a wait spins before it sleeps, from a process-wide budget and one packed word
 * per wait site. A waiter asks nextBudgetNs() first and reports the outcome through record(), or
 * calls recordImmediate() when it had nothing to wait for. The word is loaded and stored in
 * separate steps, so a racing update can be lost.
 */
#include "platform/spin_wait.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/number_text.h"

namespace zv::platform {
namespace {

constexpr uint32_t kShort = 1u;
constexpr uint32_t kFailureShift = 1;
constexpr uint32_t kFailureMask = 7u << kFailureShift;
constexpr uint32_t kMaxFailures = 6;  // back-off of 2^6 - 1 = 63 waits
constexpr uint32_t kSkipShift = 8;
constexpr uint32_t kSkipMask = 0xFFu << kSkipShift;

// True when the process may run on more than one CPU. A spin on one CPU only
// delays the thread it waits for.
bool mayRunOnSeveralCpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return CPU_COUNT(&allowed) > 1;
    }
    // The affinity call fails when the kernel's CPU mask is larger than cpu_set_t; the online
    // count decides then.
    return sysconf(_SC_NPROCESSORS_ONLN) > 1;
}

uint32_t readBudgetNs() {
    uint32_t microseconds = kDefaultSpinMicroseconds;
    const char* text = std::getenv(kSpinSetting);
    // An empty setting counts as unset and keeps the default without a message.
    if (text != nullptr && *text != '\0' && !parseSpinSetting(text, &microseconds)) {
        std::fprintf(stderr, "%s: ignoring malformed value \"%s\"; using %u\n", kSpinSetting, text,
                     kDefaultSpinMicroseconds);
        microseconds = kDefaultSpinMicroseconds;
    }
    if (microseconds == 0 || !mayRunOnSeveralCpus()) {
        return 0;
    }
    return microseconds * 1000u;
}

// Read when the platform library is loaded, so that a malformed value is
// reported at start, and the affinity is the one the process was started with.
const uint32_t kConfiguredBudgetNs = readBudgetNs();

// Signed, so that -1 can mean "no override" while 0 still forces spinning off.
std::atomic<int64_t> testBudgetNs{-1};

}  // namespace

bool parseSpinSetting(const char* text, uint32_t* microseconds) {
    uint32_t value = 0;
    if (text == nullptr || !parseUnsigned32(text, &value) || value > kMaxSpinMicroseconds) {
        return false;
    }
    *microseconds = value;
    return true;
}

uint32_t spinBudgetNs() {
    const int64_t forced = testBudgetNs.load(std::memory_order_relaxed);
    return forced >= 0 ? static_cast<uint32_t>(forced) : kConfiguredBudgetNs;
}

void setSpinBudgetForTesting(int64_t budgetNs) {
    testBudgetNs.store(budgetNs < 0 ? -1 : budgetNs, std::memory_order_relaxed);
}

uint64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

uint32_t SpinHistory::nextBudgetNs() {
    const uint32_t budget = spinBudgetNs();
    if (budget == 0) {
        return 0;
    }
    const uint32_t state = state_.load(std::memory_order_relaxed);
    // Tested before the skip count, so waits on an idle site use up no skips.
    if ((state & kShort) == 0) {
        return 0;
    }
    if ((state & kSkipMask) != 0) {
        state_.store(state - (1u << kSkipShift), std::memory_order_relaxed);
        return 0;
    }
    return budget;
}

void SpinHistory::record(bool spun, bool paid, uint64_t waitedNs) {
    const uint64_t budget = spinBudgetNs();
    if (budget == 0) {
        return;
    }
    uint32_t state = state_.load(std::memory_order_relaxed);
    // With the default budget of 100 us, a wait of up to 400 us counts as short.
    state = waitedNs <= budget * kFlowingFactor ? (state | kShort) : (state & ~kShort);
    // A wait that did not spin proves nothing about spinning, so it leaves the back-off alone.
    if (spun) {
        uint32_t failures = (state & kFailureMask) >> kFailureShift;
        state &= ~(kFailureMask | kSkipMask);
        if (!paid) {
            failures = failures < kMaxFailures ? failures + 1 : kMaxFailures;
            state |= failures << kFailureShift;
            // A third failure in a row gives (1 << 3) - 1 = 7 skips; the cap of 63 fits the
            // eight-bit field.
            state |= ((1u << failures) - 1u) << kSkipShift;
        }
    }
    state_.store(state, std::memory_order_relaxed);
}

void SpinHistory::recordImmediate() {
    const uint32_t state = state_.load(std::memory_order_relaxed);
    // Stores only when the bit changes, sparing the shared cache line a write on the fast path.
    if ((state & kShort) == 0) {
        state_.store(state | kShort, std::memory_order_relaxed);
    }
}

}  // namespace zv::platform
