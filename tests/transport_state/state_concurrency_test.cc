// The parts of the record that several threads use at the same time: the
// send-call mutex created once under a race, texts read while written, and
// ZVGetConnectionInfo taking none of the connection's locks.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kadzv32.h"
#include "transport/transport_state.h"

namespace {

using zv::transport::LifecyclePhase;
using zv::transport::LifecycleStep;
using zv::transport::TransportState;

// The observer gets no context argument, so the count is global. It is atomic because the observer
// runs on whichever thread creates the mutex.
std::atomic<int> g_sendCallMutexCreations{0};

void countCreations(LifecycleStep step, LifecyclePhase phase) {
    if (step == LifecycleStep::SendCallMutex && phase == LifecyclePhase::Created) {
        g_sendCallMutexCreations.fetch_add(1);
    }
}

TEST(SendCallMutex, IsCreatedOnceWhenManyThreadsArriveTogether) {
    constexpr int kThreads = 8;
    // A fresh record is needed, because in the process-wide one the mutex may already exist.
    auto s = std::make_unique<TransportState>();
    g_sendCallMutexCreations.store(0);
    zv::transport::setLifecycleObserverForTesting(countCreations);

    zv::platform::Event start;
    std::vector<zv::platform::Mutex*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // The event lines the threads up so that their first calls overlap. One set has to
            // release all eight, including a thread that begins to wait later, or the joins would
            // hang.
            start.wait();
            zv::platform::Mutex& mutex = s->sendCallMutexOnce();
            // Every caller can use the mutex at once.
            zv::platform::MutexLock lock(mutex);
            // Each thread writes its own element of a vector sized beforehand, so no lock is
            // needed; the joins make the values visible to the checks.
            seen[i] = &mutex;
        });
    }
    start.set();
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Removed after the joins, when no thread can still be reporting a step.
    zv::transport::setLifecycleObserverForTesting(nullptr);

    EXPECT_EQ(g_sendCallMutexCreations.load(), 1);
    EXPECT_EQ(s->sendCallMutexCreated.load(), 1);
    for (zv::platform::Mutex* mutex : seen) {
        EXPECT_EQ(mutex, &*s->sendCallMutex);
    }
}

TEST(FixedText, AReaderSeesWholeTextsOnlyWhileAWriterChangesThem) {
    zv::transport::LongText text;
    // The two texts differ in length as well as in letters, so both a mixture of bytes and a
    // terminator from the wrong text are detected.
    const std::string first(1000, 'A');
    const std::string second(10, 'B');
    ASSERT_TRUE(text.assign(first.c_str()));

    zv::platform::Event readerReady;
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        readerReady.wait();
        for (int i = 0; i < 20000; ++i) {
            text.assign((i % 2 == 0 ? second : first).c_str());
        }
        writing.store(false);
    });
    int mixed = 0;
    char copy[1024];
    readerReady.set();
    // The body runs before the flag is tested, so at least one copy is compared even if the writer
    // has already finished.
    do {
        text.copyTo(copy, sizeof copy);
        if (copy != first && copy != second) {
            ++mixed;
        }
    } while (writing.load());
    writer.join();
    EXPECT_EQ(mixed, 0);
}

TEST(ConnectionInfo, TakesNoneOfTheConnectionsLocks) {
    zv::transport::TransportState& s = zv::transport::state();
    ASSERT_TRUE(s.connectionInfo.assign("Local"));
    // Another thread holds both locks of the connection for the whole call.
    zv::platform::Event locked;
    zv::platform::Event done;
    // If ZVGetConnectionInfo took either lock, it would wait for this thread, which waits for
    // done, which is set after the call. A regression therefore shows as a hang and not as a
    // failed check.
    std::thread holder([&] {
        zv::platform::MutexLock send(s.sendLock);
        zv::platform::MutexLock ring(s.ringLock);
        locked.set();
        done.wait();
    });
    // Without this wait the call could run before the locks are held and prove nothing.
    ASSERT_TRUE(locked.wait());
    char text[1024];
    int32_t remote = 1;
    EXPECT_EQ(ZVGetConnectionInfo(text, &remote), TRANSP_OK);
    EXPECT_STREQ(text, "Local");
    EXPECT_EQ(remote, 0);
    done.set();
    holder.join();
    // The record belongs to the whole process, so the text is removed for the tests that follow.
    s.connectionInfo.clear();
}

TEST(ConnectionInfo, GivesTheWholeTextOrTheFailureWhileTheTextIsCleared) {
    zv::transport::TransportState& s = zv::transport::state();
    const std::string info(600, 'S');
    zv::platform::Event readerReady;
    std::atomic<bool> writing{true};
    std::thread closer([&] {
        readerReady.wait();
        for (int i = 0; i < 20000; ++i) {
            if (i % 2 == 0) {
                s.connectionInfo.assign(info.c_str());
            } else {
                s.connectionInfo.clear();
            }
        }
        writing.store(false);
    });
    int wrong = 0;
    readerReady.set();
    do {
        char text[1024];
        int32_t remote = 0;
        int32_t result = ZVGetConnectionInfo(text, &remote);
        // Result and text must agree: success with all 600 characters, or TRANSP_ERROR_CLOSED with
        // an empty text. Success with an empty text would mean that the result and the copy came
        // from different moments, and is counted as wrong.
        bool whole = result == TRANSP_OK && text == info;
        bool failed = result == TRANSP_ERROR_CLOSED && text[0] == '\0';
        if (!whole && !failed) {
            ++wrong;
        }
    } while (writing.load());
    closer.join();
    // The writer's last round, 19999, is odd and already clears the text; this keeps the record
    // clean if the loop is changed.
    s.connectionInfo.clear();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
