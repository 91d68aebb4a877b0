// Event and Mutex: the contracts the whole library relies on, including the
// null-handle behaviour.
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace zv::platform
