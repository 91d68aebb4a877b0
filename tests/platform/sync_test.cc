// Event and Mutex: the contracts the whole library relies on, including the
// null-handle behaviour.
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/spin_wait.h"

// These tests take and release the re-entrant mutex in ways the static lock
// analysis does not model (nested locks, unlocks that must fail).
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace zv::platform {
namespace {

TEST(EventTest, StartsNonSignalledAndWaitForTimesOut) {
    Event event;
    ASSERT_TRUE(event.hasHandle());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.waitFor(50));
    // A time-out never comes early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(EventTest, WaitForZeroPollsTheState) {
    Event event;
    EXPECT_FALSE(event.waitFor(0));
    ASSERT_TRUE(event.set());
    EXPECT_TRUE(event.waitFor(0));
}

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
    Event event;
    ASSERT_TRUE(event.set());
    EXPECT_TRUE(event.wait());
    EXPECT_TRUE(event.wait());  // a wait does not consume the signal
    EXPECT_TRUE(event.waitFor(10));
    ASSERT_TRUE(event.reset());
    EXPECT_FALSE(event.waitFor(0));
    EXPECT_TRUE(event.reset());  // resetting a non-signalled event still succeeds
}

TEST(EventTest, InitiallySignalled) {
    Event event(true);
    EXPECT_TRUE(event.waitFor(0));
}

TEST(EventTest, SetReleasesEveryWaiter) {
    Event event;
    Event ready;
    std::atomic<int> released{0};
    std::atomic<int> waiting{0};
    std::vector<std::thread> waiters;
    constexpr int kWaiters = 4;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            if (++waiting == kWaiters) {
                ready.set();
            }
            if (event.wait()) {
                ++released;
            }
        });
    }
    ASSERT_TRUE(ready.wait());
    EXPECT_TRUE(event.set());
    for (std::thread& t : waiters) {
        t.join();
    }
    EXPECT_EQ(released.load(), kWaiters);
}

// A set followed at once by a reset still releases the threads that were
// waiting when the set ran (ZVClose wakes a waiting ZVReceive this way).
TEST(EventTest, SetThenResetReleasesThreadsAlreadyWaiting) {
    Event event;
    std::atomic<int> released{0};
    std::thread untimed([&] { released += event.wait() ? 1 : 0; });
    std::thread timed([&] { released += event.waitFor(600000) ? 1 : 0; });
    while (event.waiterCountForTesting() < 2) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(event.set());
    EXPECT_TRUE(event.reset());
    untimed.join();
    timed.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_FALSE(event.waitFor(0));  // the reset holds for later waits
}

TEST(EventTest, TimedWaitEndsWhenSetFromAnotherThread) {
    Event event;
    std::thread setter([&] { event.set(); });
    EXPECT_TRUE(event.waitFor(60000));
    setter.join();
}

struct NullEventCase {
    const char* name;
    bool (*operation)(Event&);
};

TEST(EventTest, NullHandleFailsAtOnce) {
    const NullEventCase cases[] = {
        {"set", [](Event& e) { return e.set(); }},
        {"reset", [](Event& e) { return e.reset(); }},
        {"wait", [](Event& e) { return e.wait(); }},
        {"waitFor", [](Event& e) { return e.waitFor(60000); }},
    };
    for (const NullEventCase& c : cases) {
        Event event(kNoHandle);
        EXPECT_FALSE(event.hasHandle());
        EXPECT_FALSE(c.operation(event)) << c.name;
    }
    // set does nothing: a later wait still fails at once.
    Event event(kNoHandle);
    event.set();
    EXPECT_FALSE(event.wait());
}

TEST(MutexTest, NullHandleFailsAtOnce) {
    Mutex mutex(kNoHandle);
    EXPECT_FALSE(mutex.hasHandle());
    EXPECT_FALSE(mutex.lock());
    EXPECT_FALSE(mutex.unlock());
}

// A nested call that takes the lock its caller already holds, as the node's
// request handling does when a modal loop delivers another request.
int nestedDepth(Mutex& mutex, int levels) {
    MutexLock lock(mutex);
    return levels == 0 ? 0 : 1 + nestedDepth(mutex, levels - 1);
}

TEST(MutexTest, ReentrantAcrossNestedCalls) {
    Mutex mutex;
    ASSERT_TRUE(mutex.hasHandle());
    EXPECT_EQ(nestedDepth(mutex, 5), 5);
    // Fully released afterwards: another thread can take it.
    std::thread other([&] {
        EXPECT_TRUE(mutex.lock());
        EXPECT_TRUE(mutex.unlock());
    });
    other.join();
}

TEST(MutexTest, UnlockCountsLevels) {
    Mutex mutex;
    ASSERT_TRUE(mutex.lock());
    ASSERT_TRUE(mutex.lock());
    ASSERT_TRUE(mutex.unlock());
    // Still held once: another thread cannot unlock it, and the owner can.
    std::thread other([&] { EXPECT_FALSE(mutex.unlock()); });
    other.join();
    EXPECT_TRUE(mutex.unlock());
    EXPECT_FALSE(mutex.unlock());  // not owned any more
}

TEST(MutexTest, OwnedByAnotherThreadBlocksUntilReleased) {
    Mutex mutex;
    ASSERT_TRUE(mutex.lock());
    Event aboutToLock;
    Event acquired;
    std::thread other([&] {
        aboutToLock.set();
        EXPECT_TRUE(mutex.lock());
        acquired.set();
        EXPECT_TRUE(mutex.unlock());
    });
    ASSERT_TRUE(aboutToLock.wait());
    // While this thread owns it, the other one cannot have it.
    EXPECT_FALSE(acquired.waitFor(50));
    EXPECT_TRUE(mutex.unlock());
    EXPECT_TRUE(acquired.wait());
    other.join();
}

TEST(MutexTest, InitialOwnerHoldsIt) {
    Mutex mutex(true);
    std::thread other([&] { EXPECT_FALSE(mutex.unlock()); });
    other.join();
    EXPECT_TRUE(mutex.unlock());
}

TEST(MutexTest, ExcludesConcurrentIncrements) {
    Mutex mutex;
    int counter = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 10000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                MutexLock outer(mutex);
                MutexLock inner(mutex);
                ++counter;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, kThreads * kRounds);
}

// Stress of the contracts, with spinning off and on: the waits sleep in the
// kernel, or find their condition while spinning, or (for the back-off) do
// some of each. Failures show as a wrong count or a hang (the ctest time-out).
struct SpinMode {
    const char* name;
    int64_t budgetNs;
};

void PrintTo(const SpinMode& c, std::ostream* out) {
    *out << c.name;
}

class SyncStressTest : public ::testing::TestWithParam<SpinMode> {
  protected:
    void SetUp() override { setSpinBudgetForTesting(GetParam().budgetNs); }
    void TearDown() override { setSpinBudgetForTesting(-1); }
};

void yieldUntil(const std::function<bool()>& condition) {
    while (!condition()) {
        std::this_thread::yield();
    }
}

// Every round: all waiters are inside wait (two untimed, two timed), a set
// and an immediate reset, and every one of them must come out released.
TEST_P(SyncStressTest, EverySetThenResetReleasesEveryWaiter) {
    constexpr int kWaiters = 4;
    constexpr int kRounds = 300;
    Event event;
    std::atomic<int> round{0};
    std::atomic<int> released{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; ++w) {
        waiters.emplace_back([&, w] {
            for (int r = 0; r < kRounds; ++r) {
                yieldUntil([&] { return round.load() == r; });
                const bool ok = (w % 2 == 0) ? event.wait() : event.waitFor(600000);
                failed += ok ? 0 : 1;
                ++released;
            }
        });
    }
    for (int r = 0; r < kRounds; ++r) {
        yieldUntil([&] { return event.waiterCountForTesting() == kWaiters; });
        ASSERT_TRUE(event.set());
        ASSERT_TRUE(event.reset());
        yieldUntil([&] { return released.load() == (r + 1) * kWaiters; });
        ASSERT_FALSE(event.waitFor(0)) << "round " << r;
        round.store(r + 1);
    }
    for (std::thread& t : waiters) {
        t.join();
    }
    EXPECT_EQ(failed.load(), 0);
}

// Two threads hand a plain value back and forth through two events, each
// resetting its event before it answers: what set() publishes must be seen by
// the thread its wait releases (ThreadSanitizer checks the order).
TEST_P(SyncStressTest, HandOversPublishWhatWasWrittenBeforeTheSet) {
    constexpr int kRounds = 5000;
    Event ping;
    Event pong;
    int value = 0;  // plain: ordered only by the events
    std::thread answerer([&] {
        for (int i = 0; i < kRounds; ++i) {
            ASSERT_TRUE(ping.wait());
            ping.reset();
            ASSERT_EQ(value, 2 * i);
            value = 2 * i + 1;
            pong.set();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        value = 2 * i;
        ping.set();
        // Alternate the two waits, so both take the fast and the slow path.
        ASSERT_TRUE(i % 2 == 0 ? pong.wait() : pong.waitFor(600000));
        pong.reset();
        ASSERT_EQ(value, 2 * i + 1);
    }
    answerer.join();
}

// The released waiter frees the event at once, while set() may still be
// running: set() must not touch the event after it released the waiter
// (AddressSanitizer reports it when it does).
TEST_P(SyncStressTest, AReleasedWaiterMayFreeTheEventAtOnce) {
    constexpr int kRounds = 500;
    for (int r = 0; r < kRounds; ++r) {
        auto* event = new Event;
        std::thread waiter([event] {
            event->wait();
            delete event;
        });
        // Only the set releases the waiter, so the event lives until then.
        yieldUntil([&] { return event->waiterCountForTesting() == 1; });
        event->set();
        waiter.join();
    }
}

// The same for a mutex: the next owner frees it as soon as it has it.
TEST_P(SyncStressTest, TheNextOwnerMayFreeTheMutexAtOnce) {
    constexpr int kRounds = 500;
    for (int r = 0; r < kRounds; ++r) {
        auto* mutex = new Mutex;
        ASSERT_TRUE(mutex->lock());
        std::atomic<bool> trying{false};
        std::thread next([&, mutex] {
            trying = true;
            mutex->lock();
            mutex->unlock();
            delete mutex;
        });
        yieldUntil([&] { return trying.load(); });
        mutex->unlock();
        next.join();
    }
}

// Nested locks across threads that contend hard; a plain counter shows a
// lost exclusion (and ThreadSanitizer a race).
TEST_P(SyncStressTest, ContendedReentrantLocksExclude) {
    Mutex mutex;
    int counter = 0;
    constexpr int kThreads = 6;
    constexpr int kRounds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                MutexLock outer(mutex);
                MutexLock inner(mutex);
                const int seen = counter;
                if (i % 64 == 0) {
                    std::this_thread::yield();  // hold it a while: others sleep on it
                }
                counter = seen + 1;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, kThreads * kRounds);
}

INSTANTIATE_TEST_SUITE_P(SpinModes, SyncStressTest,
                         ::testing::Values(SpinMode{"SpinOff", 0}, SpinMode{"Spin50us", 50000}),
                         [](const ::testing::TestParamInfo<SpinMode>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zv::platform
