#include "platform/sync.h"

#include <pthread.h>

#include <atomic>
#include <climits>
#include <new>

#include "platform/futex.h"
#include "platform/plain_mutex.h"
#include "platform/spin_wait.h"
#include "platform/thread.h"

#if defined(__SANITIZE_THREAD__)
#define ZV_TSAN_MUTEX 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZV_TSAN_MUTEX 1
#endif
#endif
#if defined(ZV_TSAN_MUTEX)
#include <sanitizer/tsan_interface.h>
#endif

namespace zv::platform {

// Event ---------------------------------------------------------------------------

namespace {

// The event's word: bit 0 signalled; bit 1 a thread may sleep in the kernel
// on the word; bits 2-31 count the sets that signalled it (wrapping). Every
// change a waiter must see changes the word, so a waiter that read it just
// before a set never sleeps through that set.
constexpr uint32_t kSignalled = 1u;
constexpr uint32_t kSleepers = 2u;
constexpr uint32_t kSetStep = 4u;

// A thread that read `start` (not signalled) is released once a set has come
// since: the count moved on. A reset alone never moves it, so a set followed
// at once by a reset still releases the threads that were waiting, as the
// manual-reset event the design relies on does (ZVClose sets and then resets
// dataEvent; a ZVReceive waiting at that moment must still return). The
// count would have to wrap (2^30 sets) between a waiter's look and its sleep
// to be mistaken.
bool releasedSince(uint32_t start, uint32_t now) {
    return (now >> 2) != (start >> 2);
}

uint64_t toNs(const timespec& time) {
    return static_cast<uint64_t>(time.tv_sec) * 1000000000u + static_cast<uint64_t>(time.tv_nsec);
}

}  // namespace

struct Event::Impl {
    std::atomic<uint32_t> word{0};
    std::atomic<int> waiters{0};  // threads inside wait or waitFor that may block
    SpinHistory spin;

    // Waits until a set releases the caller or the deadline (nullptr: none)
    // passes; true when released.
    bool waitUntil(const timespec* deadline);
    bool spinThenSleep(uint32_t start, const timespec* deadline);
    bool sleepUntil(uint32_t start, const timespec* deadline);
};

bool Event::Impl::waitUntil(const timespec* deadline) {
    const uint32_t start = word.load(std::memory_order_acquire);
    if ((start & kSignalled) != 0) {
        spin.recordImmediate();
        return true;
    }
    // Counted once the start is read: a set that comes after a test saw the
    // count releases this thread.
    waiters.fetch_add(1, std::memory_order_release);
    const bool released = spinThenSleep(start, deadline);
    waiters.fetch_sub(1, std::memory_order_relaxed);
    return released;
}

bool Event::Impl::spinThenSleep(uint32_t start, const timespec* deadline) {
    const uint32_t budget = spin.nextBudgetNs();
    if (budget == 0 && spinBudgetNs() == 0) {
        return sleepUntil(start, deadline);  // spinning off: no clock reads
    }
    const uint64_t begun = monotonicNs();
    bool spun = false;
    bool paid = false;
    if (budget != 0) {
        uint64_t spinEnd = begun + budget;
        if (deadline != nullptr && toNs(*deadline) < spinEnd) {
            spinEnd = toNs(*deadline);  // a spin never outlasts the wait's own time
        }
        spun = true;
        paid = spinUntil(
            spinEnd, [&] { return releasedSince(start, word.load(std::memory_order_acquire)); });
    }
    const bool released = paid || sleepUntil(start, deadline);
    spin.record(spun, paid, monotonicNs() - begun);
    return released;
}

bool Event::Impl::sleepUntil(uint32_t start, const timespec* deadline) {
    uint32_t now = word.load(std::memory_order_acquire);
    for (;;) {
        if (releasedSince(start, now)) {
            return true;
        }
        if ((now & kSleepers) == 0 &&
            !word.compare_exchange_weak(now, now | kSleepers, std::memory_order_acquire,
                                        std::memory_order_acquire)) {
            continue;  // the word changed: look again
        }
        const bool inTime = futexWait(&word, now | kSleepers, deadline);
        now = word.load(std::memory_order_acquire);
        if (!inTime) {
            // Released exactly at the deadline still counts as released.
            return releasedSince(start, now);
        }
    }
}

Event::Event(bool initiallySignalled) : impl_(new (std::nothrow) Impl) {
    if (impl_ && initiallySignalled) {
        impl_->word.store(kSignalled | kSetStep, std::memory_order_relaxed);
    }
}

Event::Event(NoHandle) {}

Event::~Event() = default;

bool Event::set() {
    if (!impl_) {
        return false;
    }
    std::atomic<uint32_t>& word = impl_->word;
    uint32_t now = word.load(std::memory_order_relaxed);
    for (;;) {
        // Already signalled: the word stays as it is, but it is still written
        // (with release order), so that a waiter that sees the state also
        // sees what the caller wrote before this set.
        const uint32_t next =
            (now & kSignalled) != 0 ? now : ((now & ~kSleepers) + kSetStep) | kSignalled;
        if (word.compare_exchange_weak(now, next, std::memory_order_acq_rel,
                                       std::memory_order_relaxed)) {
            break;
        }
    }
    // The set has cleared the sleepers bit: the threads it wakes are
    // released, and any later sleeper marks the word again. Nothing of the
    // event is touched after this point, since a released waiter may free it.
    if ((now & kSleepers) != 0) {
        futexWake(&word, INT_MAX);
    }
    return true;
}

bool Event::reset() {
    if (!impl_) {
        return false;
    }
    impl_->word.fetch_and(~kSignalled, std::memory_order_acq_rel);
    return true;
}

bool Event::wait() {
    if (!impl_) {
        return false;
    }
    return impl_->waitUntil(nullptr);
}

bool Event::waitFor(uint32_t timeoutMs) {
    if (!impl_) {
        return false;
    }
    if (timeoutMs == 0) {
        return (impl_->word.load(std::memory_order_acquire) & kSignalled) != 0;
    }
    const timespec deadline = monotonicDeadline(timeoutMs);
    return impl_->waitUntil(&deadline);
}

int Event::waiterCountForTesting() const {
    if (!impl_) {
        return 0;
    }
    return impl_->waiters.load(std::memory_order_acquire);
}

// Mutex ---------------------------------------------------------------------------

namespace {

// The lock word: free, held, or held with a thread that may sleep on it (the
// unlock then wakes one).
constexpr uint32_t kFree = 0;
constexpr uint32_t kHeld = 1;
constexpr uint32_t kHeldWithSleepers = 2;

// Under ThreadSanitizer the mutex is announced as a lock, so that lock-order
// inversions and unlocks by a non-owner are reported as they were for the
// pthread mutex it replaced; the word's own atomics are then not checked.
void tsanCreated([[maybe_unused]] void* mutex) {
#if defined(ZV_TSAN_MUTEX)
    __tsan_mutex_create(mutex, __tsan_mutex_not_static);
#endif
}
void tsanDestroyed([[maybe_unused]] void* mutex) {
#if defined(ZV_TSAN_MUTEX)
    __tsan_mutex_destroy(mutex, __tsan_mutex_not_static);
#endif
}
void tsanLocking([[maybe_unused]] void* mutex) {
#if defined(ZV_TSAN_MUTEX)
    __tsan_mutex_pre_lock(mutex, 0);
#endif
}
void tsanLocked([[maybe_unused]] void* mutex) {
#if defined(ZV_TSAN_MUTEX)
    __tsan_mutex_post_lock(mutex, 0, 0);
#endif
}
void tsanUnlocking([[maybe_unused]] void* mutex) {
#if defined(ZV_TSAN_MUTEX)
    __tsan_mutex_pre_unlock(mutex, 0);
#endif
}
void tsanUnlocked([[maybe_unused]] void* mutex) {
#if defined(ZV_TSAN_MUTEX)
    __tsan_mutex_post_unlock(mutex, 0);  // touches no state of the mutex
#endif
}

// The tag of the calling thread in a mutex's owner field: its pthread_self
// value (never 0 for a live thread), one read of the thread pointer, where the
// kernel thread id costs a thread-local lookup through the dynamic linker on
// every lock and unlock.
uintptr_t selfTag() {
    return static_cast<uintptr_t>(pthread_self());
}

}  // namespace

// The owner field is written only by the thread that holds the lock word, so a
// thread that reads its own tag there does own it; any other reader just sees
// "not mine".
struct Mutex::Impl {
    std::atomic<uint32_t> word{kFree};
    std::atomic<uintptr_t> owner{0};
    uint32_t depth = 0;  // touched only by the owner
    SpinHistory spin;

    bool tryTake() {
        uint32_t expected = kFree;
        return word.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                            std::memory_order_relaxed);
    }
    void takeContended();
};

void Mutex::Impl::takeContended() {
    const uint32_t budget = spin.nextBudgetNs();
    const uint64_t begun = budget != 0 || spinBudgetNs() != 0 ? monotonicNs() : 0;
    if (budget != 0 && spinUntil(begun + budget, [this] {
            return word.load(std::memory_order_relaxed) == kFree && tryTake();
        })) {
        spin.record(true, true, monotonicNs() - begun);
        return;
    }
    // Marked as slept on from here, so the unlock that lets this thread in
    // wakes it; a thread that takes the word this way keeps the mark, since
    // others may still sleep (one needless wake at most).
    while (word.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree) {
        futexWait(&word, kHeldWithSleepers, nullptr);
    }
    if (begun != 0) {
        spin.record(budget != 0, false, monotonicNs() - begun);
    }
}

Mutex::Mutex(bool initialOwner) : impl_(new (std::nothrow) Impl) {
    if (impl_) {
        tsanCreated(impl_.get());
    }
    if (impl_ && initialOwner) {
        lock();
    }
}

Mutex::Mutex(NoHandle) {}

Mutex::~Mutex() {
    if (impl_) {
        tsanDestroyed(impl_.get());
    }
}

bool Mutex::lock() ZV_NO_THREAD_SAFETY_ANALYSIS {
    if (!impl_) {
        return false;
    }
    const uintptr_t self = selfTag();
    if (impl_->owner.load(std::memory_order_relaxed) == self) {
        ++impl_->depth;
        return true;
    }
    tsanLocking(impl_.get());
    if (!impl_->tryTake()) {
        impl_->takeContended();
    }
    tsanLocked(impl_.get());
    impl_->owner.store(self, std::memory_order_relaxed);
    impl_->depth = 1;
    return true;
}

bool Mutex::unlock() ZV_NO_THREAD_SAFETY_ANALYSIS {
    if (!impl_ || impl_->owner.load(std::memory_order_relaxed) != selfTag()) {
        return false;
    }
    if (--impl_->depth == 0) {
        impl_->owner.store(0, std::memory_order_relaxed);
        Impl* const held = impl_.get();
        std::atomic<uint32_t>& word = held->word;
        tsanUnlocking(held);
        // As with the event, the mutex may be freed by the next owner once
        // the word is free: only the wake's address is used after it.
        if (word.exchange(kFree, std::memory_order_release) == kHeldWithSleepers) {
            futexWake(&word, 1);
        }
        tsanUnlocked(held);
    }
    return true;
}

}  // namespace zv::platform
