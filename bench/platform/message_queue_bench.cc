// Round trips through the thread message queues, the cross-thread send, a
// watched pipe and an event, each costing one wake-up per hop.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "platform/message_queue.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace zv::platform {
namespace {

constexpr uint32_t kMsgPing = kMsgUser + 1;
constexpr uint32_t kMsgReadable = kMsgUser + 2;

void BM_PostAndGetOnOneThread(benchmark::State& state) {
    const ThreadId self = currentThreadId();
    Message message;
    for (auto _ : state) {
        // The thread posts to itself, so the message is already queued when getMessage looks for
        // it.
        postThreadMessage(self, kMsgPing, 1, 2);
        getMessage(&message);
    }
}
BENCHMARK(BM_PostAndGetOnOneThread);

// Two threads bounce one message: every hop wakes the other thread.
void BM_PostPingPong(benchmark::State& state) {
    Event ready;
    std::atomic<ThreadId> echoId{0};
    Thread echo;
    const ThreadId self = currentThreadId();
    echo.start([&] {
        // Stored before ready is set, so the benchmark thread reads a valid id once its wait
        // returns.
        echoId = currentThreadId();
        Message message;
        getMessageFor(&message, 0);
        ready.set();
        // Testing both the result and the id ends the loop whether the posted kMsgQuit comes back
        // as an ordinary message or as a result of 0.
        while (getMessage(&message) > 0 && message.id != kMsgQuit) {
            postThreadMessage(self, kMsgPing, message.wParam, 0);
        }
    });
    ready.wait();
    Message message;
    // One iteration is two hops, there and back.
    for (auto _ : state) {
        postThreadMessage(echoId, kMsgPing, 1, 0);
        getMessage(&message);
    }
    postThreadMessage(echoId, kMsgQuit, 0, 0);
    echo.join();
}
BENCHMARK(BM_PostPingPong);

// A window owned by a loop thread, answered through sendMessage.
void BM_CrossThreadSend(benchmark::State& state) {
    Event ready;
    WindowHandle window = kNoWindow;
    std::atomic<bool> stop{false};
    Thread owner;
    owner.start([&] {
        // Created on the owner thread, whose loop then serves it. The handle is written before
        // ready is set and read only after the wait.
        window = createWindow([&](WindowHandle, uint32_t, uintptr_t wp, intptr_t) {
            return static_cast<intptr_t>(wp + 1);
        });
        ready.set();
        Message message;
        while (!stop && getMessage(&message) > 0) {
            dispatchMessage(message);
        }
        destroyWindow(window);
    });
    ready.wait();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sendMessage(window, kMsgPing, 1, 0));
    }
    // The flag goes first, then a message: the owner may be blocked in getMessage and looks at the
    // flag only after something arrives.
    stop = true;
    postMessage(window, kMsgPing, 0, 0);
    owner.join();
}
BENCHMARK(BM_CrossThreadSend);

// A byte written to a pipe reaches the owner as a message, which answers on a
// second pipe: the path of a received datagram.
void BM_WatchedPipePingPong(benchmark::State& state) {
    int there[2], back[2];
    // Only the first pipe is non-blocking, so the callback can read until nothing is left. The
    // second blocks, which makes the benchmark thread wait for its answer.
    if (pipe2(there, O_NONBLOCK | O_CLOEXEC) != 0 || pipe2(back, O_CLOEXEC) != 0) {
        state.SkipWithError("no pipes");
        return;
    }
    Event ready;
    std::atomic<bool> stop{false};
    Thread owner;
    owner.start([&] {
        const WindowHandle window =
            createWindow([&](WindowHandle, uint32_t, uintptr_t wp, intptr_t) {
                char c;
                while (read(static_cast<int>(wp), &c, 1) == 1) {
                    if (c == 'q') {
                        stop = true;
                    }
                    (void)!write(back[1], &c, 1);
                }
                return intptr_t{0};
            });
        watchDescriptor(window, there[0], kMsgReadable);
        ready.set();
        Message message;
        while (!stop && getMessage(&message) > 0) {
            dispatchMessage(message);
        }
        // The watch ends before the window goes, and the descriptors are closed only after the
        // owner thread has been joined.
        unwatchDescriptor(window, there[0]);
        destroyWindow(window);
    });
    ready.wait();
    char c = 'p';
    for (auto _ : state) {
        (void)!write(there[1], &c, 1);
        (void)!read(back[0], &c, 1);
    }
    // This byte both wakes the loop and makes the callback set the flag.
    c = 'q';
    (void)!write(there[1], &c, 1);
    owner.join();
    for (int fd : {there[0], there[1], back[0], back[1]}) {
        close(fd);
    }
}
BENCHMARK(BM_WatchedPipePingPong);

void BM_EventPingPong(benchmark::State& state) {
    Event ping, pong;
    std::atomic<bool> stop{false};
    Thread other;
    other.start([&] {
        for (;;) {
            ping.wait();
            // Reset before pong is set: the benchmark thread sets ping again only after it has
            // seen pong, so no signal is wiped out.
            ping.reset();
            if (stop) {
                return;
            }
            pong.set();
        }
    });
    for (auto _ : state) {
        ping.set();
        pong.wait();
        pong.reset();
    }
    // Set before ping, so the thread finds the flag when it wakes and returns instead of
    // answering.
    stop = true;
    ping.set();
    other.join();
}
BENCHMARK(BM_EventPingPong);

}  // namespace
}  // namespace zv::platform

BENCHMARK_MAIN();
