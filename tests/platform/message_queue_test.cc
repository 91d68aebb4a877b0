// Thread message queues and windows: posting, retrieval order, quit, the
// cross-thread send, destroyed windows and ended threads, watched descriptors
// and timers.
#include "platform/message_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"
#include "tests/platform/test_pipe.h"

namespace zv::platform {
namespace {

constexpr uint32_t kMsgPing = kMsgUser + 1;
constexpr uint32_t kMsgReadable = kMsgUser + 2;

// The events the send hook reports, for tests that must know a sender is
// already queued (and so blocked) before they act.
Event* sendQueued = nullptr;
void noteSendQueued(WindowHandle, uint32_t) {
    if (sendQueued != nullptr) {
        sendQueued->set();
    }
}

class SendHook {
  public:
    SendHook() {
        sendQueued = &event;
        setSendQueuedHookForTesting(noteSendQueued);
    }
    ~SendHook() {
        setSendQueuedHookForTesting(nullptr);
        sendQueued = nullptr;
    }
    Event event;
};

// A thread running a message loop until quit. Work is handed to it by posting
// kMsgPing with a pointer to a function object.
class LoopThread {
  public:
    LoopThread() {
        Event started;
        thread_.start([this, &started] {
            id_ = currentThreadId();
            Message message;
            getMessageFor(&message, 0);  // makes the queue
            started.set();
            while (getMessage(&message) > 0) {
                if (message.window == kNoWindow && message.id == kMsgPing) {
                    (*reinterpret_cast<std::function<void()>*>(message.lParam))();
                } else {
                    dispatchMessage(message);
                }
            }
        });
        started.wait();
    }
    ~LoopThread() { stop(); }

    ThreadId id() const { return id_; }

    // Runs work on the loop thread and waits for it.
    void run(std::function<void()> work) {
        Event done;
        std::function<void()> call = [&] {
            work();
            done.set();
        };
        ASSERT_TRUE(postThreadMessage(id_, kMsgPing, 0, reinterpret_cast<intptr_t>(&call)));
        done.wait();
    }

    void stop() {
        if (thread_.running()) {
            run([] { postQuitMessage(0); });
            thread_.join();
        }
    }

  private:
    Thread thread_;
    ThreadId id_ = 0;
};

// Thread messages -------------------------------------------------------------------

TEST(MessageQueueTest, PostBeforeTheReceiverEverAskedIsNotLost) {
    Event go;
    std::vector<uintptr_t> received;
    ThreadId receiver = 0;
    Thread thread;
    Event started;
    ASSERT_TRUE(thread.start([&] {
        receiver = currentThreadId();
        started.set();
        go.wait();  // the queue is not touched before the posts
        Message message;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(getMessage(&message), 1);
            EXPECT_EQ(message.window, kNoWindow);
            EXPECT_EQ(message.id, kMsgPing);
            received.push_back(message.wParam);
        }
    }));
    started.wait();
    for (uintptr_t i = 1; i <= 3; ++i) {
        EXPECT_TRUE(postThreadMessage(receiver, kMsgPing, i, 0));
    }
    go.set();
    thread.join();
    EXPECT_EQ(received, (std::vector<uintptr_t>{1, 2, 3}));
}

TEST(MessageQueueTest, PostedMessagesComeOutInOrderWithTheirParameters) {
    constexpr int kCount = 1000;
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(postThreadMessage(currentThreadId(), kMsgUser + (i % 7), i, -i));
    }
    Message message;
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(getMessage(&message), 1);
        EXPECT_EQ(message.id, kMsgUser + static_cast<uint32_t>(i % 7));
        EXPECT_EQ(message.wParam, static_cast<uintptr_t>(i));
        EXPECT_EQ(message.lParam, -i);
    }
    EXPECT_EQ(getMessageFor(&message, 0), 2);
}

TEST(MessageQueueTest, ConcurrentPostersKeepTheirOwnOrder) {
    constexpr int kPosters = 4;
    constexpr int kEach = 2000;
    Event ready;
    ThreadId receiver = 0;
    std::vector<std::vector<uintptr_t>> seen(kPosters);
    Thread thread;
    ASSERT_TRUE(thread.start([&] {
        receiver = currentThreadId();
        ready.set();
        Message message;
        for (int i = 0; i < kPosters * kEach; ++i) {
            ASSERT_EQ(getMessage(&message), 1);
            seen[message.lParam].push_back(message.wParam);
        }
    }));
    ready.wait();
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                EXPECT_TRUE(postThreadMessage(receiver, kMsgPing, i, p));
            }
        });
    }
    for (std::thread& t : posters) {
        t.join();
    }
    thread.join();
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(kEach));
        for (int i = 0; i < kEach; ++i) {
            EXPECT_EQ(seen[p][i], static_cast<uintptr_t>(i));
        }
    }
}

TEST(MessageQueueTest, PostsToThreadsThatEndedOrNeverExistedFail) {
    ThreadId usedQueue = 0;
    ThreadId neverUsedQueue = 0;
    {
        Thread thread;
        ASSERT_TRUE(thread.start([&] {
            usedQueue = currentThreadId();
            Message message;
            getMessageFor(&message, 0);
        }));
        thread.join();
        Thread other;
        ASSERT_TRUE(other.start([&] { neverUsedQueue = currentThreadId(); }));
        other.join();
    }
    EXPECT_FALSE(postThreadMessage(usedQueue, kMsgPing, 0, 0));
    EXPECT_FALSE(postThreadMessage(neverUsedQueue, kMsgPing, 0, 0));
    EXPECT_FALSE(postThreadMessage(0, kMsgPing, 0, 0));
    EXPECT_FALSE(postThreadMessage(1, kMsgPing, 0, 0));  // init: not a thread of this process
}

TEST(MessageQueueTest, QuitComesFirstOnceAndCarriesTheExitCode) {
    ASSERT_TRUE(postThreadMessage(currentThreadId(), kMsgPing, 11, 0));
    postQuitMessage(7);
    Message message;
    EXPECT_EQ(getMessage(&message), 0);
    EXPECT_EQ(message.id, kMsgQuit);
    EXPECT_EQ(message.wParam, 7u);
    ASSERT_EQ(getMessage(&message), 1);  // the quit is reported once
    EXPECT_EQ(message.wParam, 11u);
    EXPECT_EQ(getMessageFor(&message, 0), 2);
}

TEST(MessageQueueTest, QuitEndsALoopOnAnotherThread) {
    LoopThread loop;
    const ThreadId id = loop.id();
    loop.stop();  // posts the quit from inside the loop and joins
    EXPECT_FALSE(postThreadMessage(id, kMsgPing, 0, 0));
}

TEST(MessageQueueTest, AQuitPostedByAnotherThreadEndsTheLoopInItsTurn) {
    Event looping;
    Event ended;
    ThreadId loopId = 0;
    std::vector<uintptr_t> seen;
    Thread loop;
    ASSERT_TRUE(loop.start([&] {
        loopId = currentThreadId();
        Message message;
        ASSERT_TRUE(postThreadMessage(loopId, kMsgPing, 1, 0));  // creates the queue
        looping.set();
        while (getMessage(&message) == 1) {
            seen.push_back(message.wParam);
        }
        EXPECT_EQ(message.id, kMsgQuit);
        ended.set();
    }));
    ASSERT_TRUE(looping.wait());
    ASSERT_TRUE(postThreadMessage(loopId, kMsgPing, 2, 0));
    ASSERT_TRUE(postThreadMessage(loopId, kMsgQuit, 0, 0));
    ASSERT_TRUE(ended.wait());
    loop.join();
    EXPECT_EQ(seen, (std::vector<uintptr_t>{1, 2}));  // posted before the quit, so retrieved first
}

TEST(MessageQueueTest, GetMessageForTimesOutWithNothingQueued) {
    Message message;
    EXPECT_EQ(getMessageFor(&message, 20), 2);
    EXPECT_EQ(getMessage(nullptr), -1);
}

TEST(MessageQueueTest, APostWakesABlockedReceiver) {
    Event waiting;
    ThreadId receiver = 0;
    Message got;
    Thread thread;
    ASSERT_TRUE(thread.start([&] {
        receiver = currentThreadId();
        Message message;
        getMessageFor(&message, 0);
        waiting.set();
        ASSERT_EQ(getMessage(&got), 1);
    }));
    waiting.wait();
    ASSERT_TRUE(postThreadMessage(receiver, kMsgPing, 5, 6));
    thread.join();
    EXPECT_EQ(got.wParam, 5u);
    EXPECT_EQ(got.lParam, 6);
}

// Windows ---------------------------------------------------------------------------------

TEST(WindowTest, PostAndDispatchCallTheProcedureOnTheOwner) {
    std::vector<uint32_t> calls;
    const WindowHandle window =
        createWindow([&](WindowHandle w, uint32_t id, uintptr_t wp, intptr_t) {
            EXPECT_NE(w, kNoWindow);
            calls.push_back(id);
            return static_cast<intptr_t>(wp + 1);
        });
    ASSERT_NE(window, kNoWindow);
    EXPECT_TRUE(isWindow(window));
    ASSERT_TRUE(postMessage(window, kMsgUser + 3, 41, 0));
    Message message;
    ASSERT_EQ(getMessage(&message), 1);
    EXPECT_EQ(message.window, window);
    EXPECT_EQ(dispatchMessage(message), 42);
    EXPECT_EQ(calls, (std::vector<uint32_t>{kMsgUser + 3}));
    // A thread message is not dispatched to anything.
    EXPECT_EQ(dispatchMessage(Message{kNoWindow, kMsgPing, 0, 0}), 0);
    // From the owner, a send is a direct call.
    EXPECT_EQ(sendMessage(window, kMsgUser + 4, 9, 0), 10);
    EXPECT_TRUE(destroyWindow(window));
}

TEST(WindowTest, APostFromAnotherThreadIsDispatchedOnTheOwner) {
    LoopThread owner;
    WindowHandle window = kNoWindow;
    std::atomic<ThreadId> ranOn{0};
    std::atomic<uintptr_t> seen{0};
    Event dispatched;
    owner.run([&] {
        window = createWindow([&](WindowHandle, uint32_t, uintptr_t wp, intptr_t) {
            ranOn = currentThreadId();
            seen = wp;
            dispatched.set();
            return intptr_t{0};
        });
    });
    ASSERT_TRUE(postMessage(window, kMsgUser, 77, 0));
    ASSERT_TRUE(dispatched.wait());
    EXPECT_EQ(ranOn.load(), owner.id());
    EXPECT_EQ(seen.load(), 77u);
    owner.run([&] { destroyWindow(window); });
}

TEST(WindowTest, DispatchFromAnotherThreadDoesNotRunTheProcedure) {
    std::atomic<int> calls{0};
    const WindowHandle window = createWindow([&](WindowHandle, uint32_t, uintptr_t, intptr_t) {
        ++calls;
        return intptr_t{1};
    });
    std::thread other([&] { EXPECT_EQ(dispatchMessage(Message{window, kMsgPing, 0, 0}), 0); });
    other.join();
    EXPECT_EQ(calls.load(), 0);
    destroyWindow(window);
}

TEST(WindowTest, CrossThreadSendRunsOnTheOwnerAndReturnsItsResult) {
    LoopThread owner;
    WindowHandle window = kNoWindow;
    std::atomic<ThreadId> ranOn{0};
    owner.run([&] {
        window = createWindow([&](WindowHandle, uint32_t, uintptr_t wp, intptr_t lp) {
            ranOn = currentThreadId();
            return static_cast<intptr_t>(wp) * 2 + lp;
        });
    });
    ASSERT_NE(window, kNoWindow);
    EXPECT_EQ(sendMessage(window, kMsgUser, 20, 2), 42);
    EXPECT_EQ(ranOn.load(), owner.id());
    // Many senders at once each get their own answer.
    std::vector<std::thread> senders;
    std::atomic<int> wrong{0};
    for (int s = 0; s < 4; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < 200; ++i) {
                if (sendMessage(window, kMsgUser, i, s) != i * 2 + s) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& t : senders) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    owner.run([&] { destroyWindow(window); });
}

TEST(WindowTest, SendToADestroyedWindowReturnsZeroAtOnce) {
    LoopThread owner;
    WindowHandle window = kNoWindow;
    std::atomic<int> calls{0};
    owner.run([&] {
        window = createWindow([&](WindowHandle, uint32_t, uintptr_t, intptr_t) {
            ++calls;
            return intptr_t{5};
        });
        destroyWindow(window);
    });
    EXPECT_FALSE(isWindow(window));
    EXPECT_EQ(sendMessage(window, kMsgUser, 0, 0), 0);
    EXPECT_FALSE(postMessage(window, kMsgUser, 0, 0));
    EXPECT_FALSE(destroyWindow(window));
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(sendMessage(kNoWindow, kMsgUser, 0, 0), 0);
}

// The owner does not retrieve while a sender is queued, then the window goes:
// the blocked sender comes back with 0 and the procedure never ran.
TEST(WindowTest, DestroyReleasesABlockedSender) {
    struct Case {
        const char* name;
        bool ownerEnds;  // else the owner destroys the window
    };
    for (const Case c : {Case{"destroyed", false}, Case{"owner ended", true}}) {
        SendHook hook;
        std::atomic<int> calls{0};
        WindowHandle window = kNoWindow;
        Event created;
        Thread owner;
        ASSERT_TRUE(owner.start([&] {
            window = createWindow([&](WindowHandle, uint32_t, uintptr_t, intptr_t) {
                ++calls;
                return intptr_t{9};
            });
            created.set();
            hook.event.wait();  // the sender is queued and blocked now
            if (!c.ownerEnds) {
                destroyWindow(window);
            }
        }));
        created.wait();
        intptr_t result = -1;
        std::thread sender([&] { result = sendMessage(window, kMsgUser, 1, 2); });
        sender.join();
        owner.join();
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(calls.load(), 0) << c.name;
        EXPECT_FALSE(isWindow(window)) << c.name;
    }
}

// Senders and posters keep going while the owner serves a while and ends:
// every send comes back (with the answer or with 0), nothing hangs or crashes,
// and after the end nothing reaches the window.
TEST(WindowTest, TheOwnerEndsWhileOthersSendAndPost) {
    constexpr int kServed = 300;
    std::atomic<int> served{0};
    WindowHandle window = kNoWindow;
    ThreadId ownerId = 0;
    Event created;
    Thread owner;
    ASSERT_TRUE(owner.start([&] {
        ownerId = currentThreadId();
        window = createWindow([&](WindowHandle, uint32_t, uintptr_t wp, intptr_t) {
            ++served;
            return static_cast<intptr_t>(wp) + 1;
        });
        created.set();
        Message message;
        while (served < kServed && getMessage(&message) > 0) {
            dispatchMessage(message);
        }
    }));
    created.wait();
    std::atomic<int> badAnswers{0};
    std::atomic<bool> ownerGone{false};
    std::vector<std::thread> others;
    for (int t = 0; t < 4; ++t) {
        others.emplace_back([&, t] {
            for (uintptr_t i = 0; !ownerGone || i < 50; ++i) {
                if (t % 2 == 0) {
                    const intptr_t answer = sendMessage(window, kMsgUser, i, 0);
                    if (answer != 0 && answer != static_cast<intptr_t>(i) + 1) {
                        ++badAnswers;
                    }
                } else {
                    postMessage(window, kMsgUser, i, 0);
                    postThreadMessage(ownerId, kMsgPing, i, 0);
                }
                if (i > 100000) {
                    break;
                }
            }
        });
    }
    owner.join();
    ownerGone = true;
    for (std::thread& t : others) {
        t.join();
    }
    EXPECT_EQ(badAnswers.load(), 0);
    EXPECT_FALSE(isWindow(window));
    const int servedAtEnd = served.load();
    EXPECT_EQ(sendMessage(window, kMsgUser, 1, 0), 0);
    EXPECT_FALSE(postMessage(window, kMsgUser, 1, 0));
    EXPECT_FALSE(postThreadMessage(ownerId, kMsgPing, 0, 0));
    EXPECT_EQ(served.load(), servedAtEnd);
}

TEST(WindowTest, DestroyDropsQueuedMessagesAndHandlesAreNotReused) {
    std::atomic<int> calls{0};
    const WindowHandle window = createWindow([&](WindowHandle, uint32_t, uintptr_t, intptr_t) {
        ++calls;
        return intptr_t{0};
    });
    ASSERT_TRUE(postMessage(window, kMsgUser, 1, 0));
    ASSERT_TRUE(postMessage(window, kMsgUser, 2, 0));
    ASSERT_TRUE(postThreadMessage(currentThreadId(), kMsgPing, 3, 0));
    EXPECT_TRUE(destroyWindow(window));
    Message message;
    ASSERT_EQ(getMessage(&message), 1);
    EXPECT_EQ(message.window, kNoWindow);
    EXPECT_EQ(message.wParam, 3u);
    EXPECT_EQ(getMessageFor(&message, 0), 2);
    EXPECT_EQ(dispatchMessage(Message{window, kMsgUser, 0, 0}), 0);
    EXPECT_EQ(calls.load(), 0);
    const WindowHandle next =
        createWindow([](WindowHandle, uint32_t, uintptr_t, intptr_t) { return intptr_t{0}; });
    EXPECT_NE(next, window);
    EXPECT_FALSE(isWindow(window));
    destroyWindow(next);
}

TEST(WindowTest, DestroyInsideItsOwnProcedureIsSafe) {
    WindowHandle window = kNoWindow;
    int calls = 0;
    window = createWindow([&](WindowHandle self, uint32_t, uintptr_t, intptr_t) {
        ++calls;
        EXPECT_TRUE(destroyWindow(self));
        return intptr_t{3};
    });
    ASSERT_TRUE(postMessage(window, kMsgUser, 0, 0));
    ASSERT_TRUE(postMessage(window, kMsgUser, 0, 0));
    Message message;
    ASSERT_EQ(getMessage(&message), 1);
    EXPECT_EQ(dispatchMessage(message), 3);
    EXPECT_EQ(getMessageFor(&message, 0), 2);  // the second post went with the window
    EXPECT_EQ(calls, 1);
}

TEST(WindowTest, AnEndedThreadsWindowsAreGone) {
    WindowHandle window = kNoWindow;
    auto procedureState = std::make_shared<int>(0);
    std::weak_ptr<int> watch = procedureState;
    Thread thread;
    ASSERT_TRUE(thread.start([&, state = std::move(procedureState)]() mutable {
        window = createWindow(
            [state](WindowHandle, uint32_t, uintptr_t, intptr_t) { return intptr_t{*state}; });
        state.reset();
    }));
    thread.join();
    EXPECT_NE(window, kNoWindow);
    EXPECT_FALSE(isWindow(window));
    EXPECT_FALSE(postMessage(window, kMsgUser, 0, 0));
    EXPECT_EQ(sendMessage(window, kMsgUser, 0, 0), 0);
    EXPECT_TRUE(watch.expired());  // the procedure (and what it held) was released
}

TEST(WindowTest, ForegroundIsTheLatestLiveWindow) {
    auto procedure = [](WindowHandle, uint32_t, uintptr_t, intptr_t) { return intptr_t{0}; };
    const WindowHandle first = createWindow(procedure);
    const WindowHandle second = createWindow(procedure);
    EXPECT_TRUE(setForegroundWindow(first));
    EXPECT_EQ(foregroundWindow(), first);
    EXPECT_TRUE(setForegroundWindow(second));
    EXPECT_EQ(foregroundWindow(), second);
    destroyWindow(second);
    EXPECT_EQ(foregroundWindow(), kNoWindow);
    EXPECT_FALSE(setForegroundWindow(second));
    EXPECT_TRUE(setForegroundWindow(first));
    EXPECT_TRUE(setForegroundWindow(kNoWindow));
    EXPECT_EQ(foregroundWindow(), kNoWindow);
    destroyWindow(first);
}

// The shape of the consent prompt: a box runs a modal loop on its thread while
// another thread finds it in the foreground and closes it with a sent command.
TEST(WindowTest, ASentCommandReachesAModalLoop) {
    Thread boxThread;
    std::atomic<uintptr_t> answer{0};
    std::atomic<ThreadId> ranOn{0};
    Event shown;
    ThreadId boxThreadId = 0;
    ASSERT_TRUE(boxThread.start([&] {
        boxThreadId = currentThreadId();
        bool closed = false;
        const WindowHandle box =
            createWindow([&](WindowHandle, uint32_t id, uintptr_t wp, intptr_t) {
                if (id == kMsgCommand) {
                    ranOn = currentThreadId();
                    answer = wp;
                    closed = true;
                    // A sent message runs inside getMessage without ending it: the
                    // loop is woken with a post to look at its flag.
                    postThreadMessage(currentThreadId(), kMsgPing, 0, 0);
                    return intptr_t{1};
                }
                return intptr_t{0};
            });
        setForegroundWindow(box);
        shown.set();
        Message message;
        while (!closed && getMessage(&message) > 0) {
            dispatchMessage(message);
        }
        destroyWindow(box);
    }));
    shown.wait();
    const WindowHandle target = foregroundWindow();
    ASSERT_NE(target, kNoWindow);
    ASSERT_TRUE(isWindow(target));
    EXPECT_EQ(sendMessage(target, kMsgCommand, 6, 0), 1);
    boxThread.join();
    EXPECT_EQ(answer.load(), 6u);
    EXPECT_EQ(ranOn.load(), boxThreadId);
    EXPECT_FALSE(isWindow(target));
    EXPECT_EQ(sendMessage(target, kMsgCommand, 8, 0), 0);
}

// Descriptors and timers ---------------------------------------------------------------

TEST(WatchTest, AReadablePipeBecomesAMessageUntilUnwatched) {
    TestPipe pipe;
    ASSERT_GE(pipe.readEnd, 0);
    int reads = 0;
    const WindowHandle window =
        createWindow([&](WindowHandle, uint32_t id, uintptr_t wp, intptr_t) {
            if (id == kMsgReadable) {
                char c;
                if (read(static_cast<int>(wp), &c, 1) == 1) {
                    ++reads;
                }
            }
            return intptr_t{0};
        });
    ASSERT_TRUE(watchDescriptor(window, pipe.readEnd, kMsgReadable));
    EXPECT_FALSE(watchDescriptor(window, pipe.readEnd, kMsgReadable));  // one watch per descriptor
    Message message;
    EXPECT_EQ(getMessageFor(&message, 0), 2);  // nothing to read yet
    pipe.put('a');
    ASSERT_EQ(getMessage(&message), 1);
    EXPECT_EQ(message.window, window);
    EXPECT_EQ(message.id, kMsgReadable);
    EXPECT_EQ(message.wParam, static_cast<uintptr_t>(pipe.readEnd));
    // Level-triggered: not read, so reported again.
    ASSERT_EQ(getMessage(&message), 1);
    EXPECT_EQ(message.id, kMsgReadable);
    dispatchMessage(message);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(getMessageFor(&message, 0), 2);  // drained
    EXPECT_TRUE(unwatchDescriptor(window, pipe.readEnd));
    EXPECT_FALSE(unwatchDescriptor(window, pipe.readEnd));
    pipe.put('b');
    EXPECT_EQ(getMessageFor(&message, 0), 2);
    destroyWindow(window);
}

TEST(WatchTest, APollWithNoTimeLeftStillSeesAReadableDescriptor) {
    TestPipe pipe;
    const WindowHandle window =
        createWindow([](WindowHandle, uint32_t, uintptr_t, intptr_t) { return intptr_t{0}; });
    ASSERT_TRUE(watchDescriptor(window, pipe.readEnd, kMsgReadable));
    pipe.put('p');
    Message message;
    ASSERT_EQ(getMessageFor(&message, 0), 1);
    EXPECT_EQ(message.id, kMsgReadable);
    EXPECT_EQ(message.wParam, static_cast<uintptr_t>(pipe.readEnd));
    unwatchDescriptor(window, pipe.readEnd);
    destroyWindow(window);
}

TEST(WatchTest, AWriteFromAnotherThreadWakesTheOwner) {
    TestPipe pipe;
    Event waiting;
    Message got;
    Thread owner;
    ASSERT_TRUE(owner.start([&] {
        const WindowHandle window =
            createWindow([](WindowHandle, uint32_t, uintptr_t, intptr_t) { return intptr_t{0}; });
        ASSERT_TRUE(watchDescriptor(window, pipe.readEnd, kMsgReadable));
        waiting.set();
        ASSERT_EQ(getMessage(&got), 1);
        EXPECT_EQ(got.window, window);
        unwatchDescriptor(window, pipe.readEnd);
        destroyWindow(window);
    }));
    waiting.wait();
    pipe.put('x');
    owner.join();
    EXPECT_EQ(got.id, kMsgReadable);
}

TEST(WatchTest, OnlyTheOwnerMayWatchAndOnlyPollableDescriptors) {
    TestPipe pipe;
    const WindowHandle window =
        createWindow([](WindowHandle, uint32_t, uintptr_t, intptr_t) { return intptr_t{0}; });
    std::thread other([&] {
        EXPECT_FALSE(watchDescriptor(window, pipe.readEnd, kMsgReadable));
        EXPECT_FALSE(setWindowTimer(window, 1, 10));
    });
    other.join();
    const int file =
        open("/proc/self/exe", O_RDONLY | O_CLOEXEC);  // regular files cannot be polled
    ASSERT_GE(file, 0);
    EXPECT_FALSE(watchDescriptor(window, file, kMsgReadable));
    close(file);
    EXPECT_FALSE(watchDescriptor(window, -1, kMsgReadable));
    EXPECT_FALSE(watchDescriptor(kNoWindow, pipe.readEnd, kMsgReadable));
    destroyWindow(window);
}

TEST(WatchTest, AStreamOfPostsDoesNotStarveADescriptor) {
    TestPipe pipe;
    const WindowHandle window =
        createWindow([](WindowHandle, uint32_t, uintptr_t, intptr_t) { return intptr_t{0}; });
    ASSERT_TRUE(watchDescriptor(window, pipe.readEnd, kMsgReadable));
    constexpr int kPosts = 200;
    for (int i = 0; i < kPosts; ++i) {
        ASSERT_TRUE(postThreadMessage(currentThreadId(), kMsgPing, i, 0));
    }
    pipe.put('z');
    Message message;
    int postsBefore = 0;
    for (;;) {
        ASSERT_EQ(getMessage(&message), 1);
        if (message.id == kMsgReadable) {
            break;
        }
        ++postsBefore;
    }
    EXPECT_LT(postsBefore, kPosts);
    unwatchDescriptor(window, pipe.readEnd);
    // The posts are all still there, in order.
    int next = postsBefore;
    while (getMessageFor(&message, 0) == 1) {
        EXPECT_EQ(message.wParam, static_cast<uintptr_t>(next++));
    }
    EXPECT_EQ(next, kPosts);
    destroyWindow(window);
}

TEST(TimerTest, ATimerFiresUntilKilled) {
    const WindowHandle window =
        createWindow([](WindowHandle, uint32_t, uintptr_t, intptr_t) { return intptr_t{0}; });
    ASSERT_TRUE(setWindowTimer(window, 9, 5));
    Message message;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(getMessage(&message), 1);
        EXPECT_EQ(message.window, window);
        EXPECT_EQ(message.id, kMsgTimer);
        EXPECT_EQ(message.wParam, 9u);
    }
    EXPECT_TRUE(killWindowTimer(window, 9));
    EXPECT_FALSE(killWindowTimer(window, 9));
    EXPECT_EQ(getMessageFor(&message, 30), 2);
    destroyWindow(window);
}

TEST(TimerTest, TwoTimersOfOneWindowBothFire) {
    const WindowHandle window =
        createWindow([](WindowHandle, uint32_t, uintptr_t, intptr_t) { return intptr_t{0}; });
    ASSERT_TRUE(setWindowTimer(window, 1, 3));
    ASSERT_TRUE(setWindowTimer(window, 2, 7));
    bool seen[3] = {false, false, false};
    Message message;
    while (!(seen[1] && seen[2])) {
        ASSERT_EQ(getMessage(&message), 1);
        ASSERT_EQ(message.id, kMsgTimer);
        ASSERT_LT(message.wParam, 3u);
        seen[message.wParam] = true;
    }
    destroyWindow(window);
    EXPECT_EQ(getMessageFor(&message, 20), 2);  // a destroyed window's timers are gone
}

TEST(TimerTest, LateTicksAreNotMadeUp) {
    const WindowHandle window =
        createWindow([](WindowHandle, uint32_t, uintptr_t, intptr_t) { return intptr_t{0}; });
    ASSERT_TRUE(setWindowTimer(window, 4, 200));
    sleepMs(650);  // three periods pass without retrieval
    Message message;
    ASSERT_EQ(getMessageFor(&message, 0), 1);
    EXPECT_EQ(message.id, kMsgTimer);
    // The next tick is a full period after this retrieval, not a backlog.
    EXPECT_EQ(getMessageFor(&message, 0), 2);
    destroyWindow(window);
}

// The owner sleeps on a timer descriptor armed for the earliest timer: a
// timer set later with an earlier due time must wake the next sleep at that
// time, and an expiry armed for a timer since moved must not come out as a
// timer message.
TEST(TimerTest, TheSleepFollowsTheEarliestTimer) {
    const WindowHandle window =
        createWindow([](WindowHandle, uint32_t, uintptr_t, intptr_t) { return intptr_t{0}; });
    ASSERT_TRUE(setWindowTimer(window, 1, 60000));
    Message message;
    EXPECT_EQ(getMessageFor(&message, 5), 2);  // slept with the minute's expiry armed
    ASSERT_TRUE(setWindowTimer(window, 2, 5));
    // Ten seconds of limit: a sleep still armed for the minute's timer would
    // end with the limit instead.
    ASSERT_EQ(getMessageFor(&message, 10000), 1);
    EXPECT_EQ(message.id, kMsgTimer);
    EXPECT_EQ(message.wParam, 2u);
    destroyWindow(window);
}

TEST(TimerTest, AnExpiryOfAMovedTimerIsNoTimerMessage) {
    const WindowHandle window =
        createWindow([](WindowHandle, uint32_t, uintptr_t, intptr_t) { return intptr_t{0}; });
    ASSERT_TRUE(setWindowTimer(window, 1, 20));
    Message message;
    EXPECT_EQ(getMessageFor(&message, 1), 2);  // slept with the expiry in 20 ms armed
    ASSERT_TRUE(setWindowTimer(window, 1, 60000));
    EXPECT_EQ(getMessageFor(&message, 60), 2);  // the old expiry passes unreported
    EXPECT_TRUE(killWindowTimer(window, 1));
    EXPECT_EQ(getMessageFor(&message, 30), 2);
    destroyWindow(window);
}

// The two lowest descriptor numbers free now.
std::vector<int> lowestFreeDescriptors(size_t count) {
    std::vector<int> found;
    for (int fd = 0; found.size() < count; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) {
            found.push_back(fd);
        }
    }
    return found;
}

// A queue made when the process has no descriptor left for its timer
// descriptor (but one for its epoll and eventfd each) still works, and its
// timers still fire: the sleeps fall back to a time limit.
TEST(TimerTest, AQueueWithoutATimerDescriptorStillTimes) {
    // A window made and destroyed first on a thread of its own (a queue of
    // its own), with descriptors to spare, so that the undefined-behaviour
    // sanitizer has checked the types the queue's shared pointers use: a
    // first check opens a pipe, which the tight limit below would refuse, and
    // the sanitizer would report a bad object where there is none.
    std::thread([] {
        destroyWindow(
            createWindow([](WindowHandle, uint32_t, uintptr_t, intptr_t) { return intptr_t{0}; }));
    }).join();
    std::thread owner([] {
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        const std::vector<int> free = lowestFreeDescriptors(2);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(free[1] + 1);  // room for two more, not three
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
        const WindowHandle window =
            createWindow([](WindowHandle, uint32_t, uintptr_t, intptr_t) { return intptr_t{0}; });
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        ASSERT_NE(window, kNoWindow);
        ASSERT_TRUE(setWindowTimer(window, 3, 5));
        Message message;
        ASSERT_EQ(getMessageFor(&message, 10000), 1);
        EXPECT_EQ(message.id, kMsgTimer);
        EXPECT_EQ(message.wParam, 3u);
        destroyWindow(window);
    });
    owner.join();
}

}  // namespace
}  // namespace zv::platform
