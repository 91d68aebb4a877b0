// Bounded adaptive spinning before a thread sleeps.
//
// A thread about to sleep until another thread acts (a host waiting for a
// packet or for room in the window, a service thread waiting for the
// partner's datagram, a contended lock) may first look at the condition for
// a short, bounded time with a pause instruction between looks. While traffic
// flows the other thread usually acts within that time, and the waiter goes
// on without the sleep and the wake-up (on a virtual machine, waking a halted
// CPU costs tens of microseconds; on one CPU, a context switch).
//
// When a wait spins is decided per wait site (one SpinHistory per event,
// mutex or thread queue):
//   - never when spinning is off: the setting ZORVIK_SPIN is 0, or the
//     process may run on one CPU only (its affinity at load), where a spin
//     can only delay the thread it waits for;
//   - only while traffic flows: the site's last wait ended within
//     kFlowingFactor budgets (an idle connection's waits last until the next
//     tick, so it never spins);
//   - with back-off: a spin that ends without the condition makes the site
//     skip the next 1, 3, 7 ... 63 spins, so two threads that share a CPU do
//     not keep stealing it from each other; a spin that pays clears the
//     back-off.
// A spin lasts at most the budget (ZORVIK_SPIN microseconds, default
// kDefaultSpinMicroseconds) and never past the wait's own deadline.
//
// Thread-safe. The history is a heuristic: concurrent waiters on one site may
// overwrite each other's updates, which only changes when the next spin comes.
#pragma once

#include <atomic>
#include <cstdint>

namespace zv::platform {

inline constexpr const char* kSpinSetting = "ZORVIK_SPIN";
inline constexpr uint32_t kDefaultSpinMicroseconds = 100;
inline constexpr uint32_t kMaxSpinMicroseconds = 1000;
inline constexpr uint32_t kFlowingFactor = 4;

// The spin budget of this process in nanoseconds; 0 when spinning is off.
uint32_t spinBudgetNs();

// True with *microseconds for a well-formed setting: decimal or 0x
// hexadecimal, no sign or white space, at most kMaxSpinMicroseconds.
bool parseSpinSetting(const char* text, uint32_t* microseconds);

// Tests: replaces the process's budget (the setting and the CPU check) with
// budgetNs until called with -1, which restores what was read at load.
void setSpinBudgetForTesting(int64_t budgetNs);

// Monotonic clock in nanoseconds.
uint64_t monotonicNs();

// Tells the CPU that this is a spin-wait loop (and, on a hyper-threaded
// core, lets the sibling thread run).
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// Looks at ready() until it is true or the monotonic clock reaches
// deadlineNs, with a pause between looks; ready()'s last answer.
template <typename Ready>
bool spinUntil(uint64_t deadlineNs, Ready&& ready) {
    constexpr int kLooksPerClockRead = 16;
    for (;;) {
        for (int i = 0; i < kLooksPerClockRead; ++i) {
            if (ready()) {
                return true;
            }
            cpuRelax();
        }
        if (monotonicNs() >= deadlineNs) {
            return ready();
        }
    }
}

// What one wait site has learned from its recent waits.
class SpinHistory {
  public:
    // The budget in nanoseconds for the wait about to sleep; 0: sleep at once.
    uint32_t nextBudgetNs();
    // How that wait ended: spun (nextBudgetNs gave a budget and the wait
    // spun), paid (the condition came while spinning), waitedNs (the whole
    // wait, spin and sleep).
    void record(bool spun, bool paid, uint64_t waitedNs);
    // A wait that found its condition at once: traffic flows.
    void recordImmediate();

  private:
    // bit 0: the last wait was short; bits 1-3: spins in a row that did not
    // pay (0-6); bits 8-15: spins still to skip.
    std::atomic<uint32_t> state_{0};
};

}  // namespace zv::platform
