// Threads: ids, stack size, joining, priority.
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/sync.h"

namespace zv::platform {
namespace {

// Asks the running thread for its actual size rather than trusting the request. Gives 0 when the
// attributes cannot be read, which fails the at-least comparisons below.
size_t currentStackSize() {
    pthread_attr_t attributes;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    }
    return size;
}

TEST(ThreadTest, IdsAreKernelIds) {
    EXPECT_EQ(processId(), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(currentThreadId(), static_cast<ThreadId>(gettid()));
}

TEST(ThreadTest, StartThreadReportsTheNewThreadsIdBeforeReturning) {
    Event done;
    std::atomic<ThreadId> seenInside{0};
    ThreadId reported = 0;
    ASSERT_TRUE(startThread(
        [&] {
            seenInside = currentThreadId();
            done.set();
        },
        0, &reported));
    // Checked before the wait, so the id must be filled in when startThread returns, not at some
    // point while the body runs.
    EXPECT_NE(reported, 0u);
    EXPECT_NE(reported, currentThreadId());
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(seenInside.load(), reported);
}

TEST(ThreadTest, StackSizeIsHonoured) {
    struct Case {
        size_t requested;
        size_t atLeast;
    };
    const Case cases[] = {
        {0x80000, 0x80000},  // the service thread's 512 KiB
        {3 * 1024 * 1024, 3 * 1024 * 1024},
        {1, static_cast<size_t>(PTHREAD_STACK_MIN)},  // raised to the system minimum
    };
    for (const Case& c : cases) {
        Event done;
        std::atomic<size_t> seen{0};
        ASSERT_TRUE(startThread(
            [&] {
                seen = currentStackSize();
                done.set();
            },
            c.requested));
        ASSERT_TRUE(done.wait());
        // A larger stack passes too, as it must for the one-byte request.
        EXPECT_GE(seen.load(), c.atLeast) << "requested " << c.requested;
    }
}

TEST(ThreadTest, JoinWaitsForTheBody) {
    std::atomic<bool> finished{false};
    Event release;
    Thread thread;
    // The body blocks on release, so running() and the refused second start are checked while it
    // cannot have ended.
    ASSERT_TRUE(thread.start([&] {
        release.wait();
        finished = true;
    }));
    EXPECT_TRUE(thread.running());
    EXPECT_FALSE(thread.start([] {}));  // one body per Thread
    release.set();
    thread.join();
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(thread.running());
    // Joined: it can be started again.
    ASSERT_TRUE(thread.start([] {}, 0x80000));
}

// The flag and the event are declared outside the inner scope so that they outlive the thread.
// Setting release before the scope closes matters: the destructor would otherwise wait for a body
// that is itself waiting.
TEST(ThreadTest, DestructorJoins) {
    std::atomic<bool> finished{false};
    Event release;
    {
        Thread thread;
        ASSERT_TRUE(thread.start([&] {
            release.wait();
            finished = true;
        }));
        release.set();
    }
    EXPECT_TRUE(finished.load());
}

TEST(ThreadTest, SleepMsSleepsAtLeastThatLong) {
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    sleepMs(20);
    clock_gettime(CLOCK_MONOTONIC, &after);
    // The nanosecond part may be negative and still sum correctly: from 1 s 990000000 ns to 2 s
    // 10000000 ns gives 1000000000 - 980000000 = 20000000, which just passes.
    const long long elapsedNs =
        (after.tv_sec - before.tv_sec) * 1000000000LL + (after.tv_nsec - before.tv_nsec);
    EXPECT_GE(elapsedNs, 20LL * 1000000LL);
}

TEST(ThreadTest, PriorityRaiseChangesOnlyTheCallingThread) {
    Event done;
    std::atomic<bool> raised{false};
    std::atomic<int> niceAfter{0};
    // -1 is a valid priority as well as the error return, so errno has to be cleared first to tell
    // them apart.
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    ASSERT_EQ(errno, 0);
    ASSERT_TRUE(startThread(
        [&] {
            raised = raiseToHighestNormalPriority();
            // Linux keeps the nice value per thread, and a kernel thread id given here selects
            // that one thread.
            niceAfter = getpriority(PRIO_PROCESS, static_cast<id_t>(currentThreadId()));
            // Asking twice goes no further than two steps.
            raiseToHighestNormalPriority();
            if (getpriority(PRIO_PROCESS, static_cast<id_t>(currentThreadId())) != niceAfter) {
                // 1000 lies outside the nice range, so a second raise that moved the value fails
                // whichever branch is checked below.
                niceAfter = 1000;
            }
            done.set();
        },
        0));
    ASSERT_TRUE(done.wait());
    if (raised) {
        // Two steps up in priority, held at the floor of -20: base 0 expects -2, while base -19
        // would give -21 and so expects -20.
        EXPECT_EQ(niceAfter.load(), base - 2 < -20 ? -20 : base - 2);
    } else {
        EXPECT_EQ(niceAfter.load(), base);  // refused: nothing changed
    }
    // The main thread keeps its value.
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())), base);
}

}  // namespace
}  // namespace zv::platform
