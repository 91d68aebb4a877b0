// The service node across threads: sendSync callers on other threads, sends
// from several threads while replies arrive, destruction releasing a waiting
// caller, the two races where a completion is already under way on the
// node's thread when the caller gives up (quit) or is refused, and a lent
// send whose request completes on the node's thread while the send runs.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/service_node.h"
#include "platform/message_queue.h"
#include "platform/sync.h"
#include "tests/ipc/node_test_support.h"

namespace zv::ipc {
namespace {

using testing::Bytes;
using testing::LentRecordingMessage;
using testing::RecordingMessage;
using testing::RecordingNode;
using testing::replyTo;
using Entries = std::vector<std::string>;

Bytes copyOf(const uint8_t* buffer) {
    return Bytes(buffer, buffer + statedTotalLength(buffer));
}

// A window on the creating thread that acts on two messages, which any thread
// may post: kQuit makes its thread quit, kGo sets an event.
class SignalWindow {
  public:
    static constexpr uint32_t kQuit = platform::kMsgUser + 100;
    static constexpr uint32_t kGo = platform::kMsgUser + 101;

    explicit SignalWindow(platform::Event* go)
        : handle_(platform::createWindow(
              [go](platform::WindowHandle, uint32_t id, uintptr_t, intptr_t) -> intptr_t {
                  if (id == kQuit) {
                      platform::postQuitMessage(0);
                  } else if (id == kGo) {
                      go->set();
                  }
                  return 0;
              })) {}
    ~SignalWindow() { platform::destroyWindow(handle_); }
    bool post(uint32_t id) { return platform::postMessage(handle_, id, 0, 0); }

  private:
    platform::WindowHandle handle_;
};

// Buffers handed over on any thread, taken on another.
class BufferChannel {
  public:
    void put(Bytes bytes) {
        std::lock_guard<std::mutex> hold(mutex_);
        queue_.push_back(std::move(bytes));
        ready_.notify_one();
    }
    Bytes take() {
        std::unique_lock<std::mutex> hold(mutex_);
        ready_.wait(hold, [this] { return !queue_.empty(); });
        Bytes bytes = std::move(queue_.front());
        queue_.pop_front();
        return bytes;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Bytes> queue_;
};

class NodeThreadsTest : public testing::FakeNodeTest {};

TEST_F(NodeThreadsTest, SendSyncOnAnotherThreadWakesOnTheReply) {
    RecordingNode node("ME", &log_);
    BufferChannel handedOver;
    setEnqueueHook([&](const uint8_t* buffer) {
        handedOver.put(copyOf(buffer));
        return 1;
    });
    RecordingMessage message(&log_, "S");
    int result = -1;
    std::thread caller([&] { result = node.sendSync(message); });
    deliver(replyTo(handedOver.take(), 0, {Bytes{4, 5}}));  // on this, the node's thread
    caller.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(message.status, 0);
    EXPECT_EQ(message.replyCount(), 1u);
    EXPECT_EQ(log_.entries(), Entries{"complete:S:0"});
}

TEST_F(NodeThreadsTest, SendsFromSeveralThreadsWhileRepliesArriveCompleteOnceEach) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    RecordingNode node("ME", &log_);
    BufferChannel handedOver;
    setEnqueueHook([&](const uint8_t* buffer) {
        handedOver.put(copyOf(buffer));
        return 1;
    });
    std::atomic<int> completions{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto message = std::make_unique<RecordingMessage>(&log_, std::to_string(t));
                message->whileCompleting = [&] { completions.fetch_add(1); };
                node.sendAsync(std::move(message));
            }
        });
    }
    for (int i = 0; i < kThreads * kPerThread; ++i) {
        tick(0);
        deliver(replyTo(handedOver.take(), 0));
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(completions.load(), kThreads * kPerThread);
    EXPECT_EQ(node.pendingCount(), 0u);
    EXPECT_EQ(log_.entries().size(), 2u * kThreads * kPerThread);  // complete + delete each
}

TEST_F(NodeThreadsTest, DestroyingTheNodeReleasesACallerWaitingOnAnotherThread) {
    for (bool shutdownFirst : {true, false}) {
        log_.clear();
        auto node = std::make_unique<RecordingNode>("ME", &log_);
        BufferChannel handedOver;
        setEnqueueHook([&](const uint8_t* buffer) {
            handedOver.put(copyOf(buffer));
            return 1;
        });
        RecordingMessage message(&log_, "S");
        int result = -1;
        std::thread caller([&] { result = node->sendSync(message); });
        handedOver.take();
        if (shutdownFirst) {
            node->shutdown();
        }
        node.reset();  // returns only once the caller has left sendSync
        EXPECT_EQ(log_.entries(), Entries{"complete:S:NOT_SENT"}) << shutdownFirst;
        caller.join();
        EXPECT_EQ(result, 1) << shutdownFirst;
        EXPECT_EQ(message.status, STATUS_NOT_SENT) << shutdownFirst;
    }
}

TEST_F(NodeThreadsTest, QuitDuringACompletionUnderWayWaitsForItsEnd) {
    // The reply's completion runs on the node's thread; the caller's quit
    // arrives while it runs. The caller must not return (and drop its
    // message) before the completion has finished with it.
    RecordingNode node("ME", &log_);
    platform::Event go;
    SignalWindow window(&go);  // on this, the caller's thread
    BufferChannel handedOver;
    setEnqueueHook([&](const uint8_t* buffer) {
        handedOver.put(copyOf(buffer));
        return 1;
    });
    RecordingMessage message(&log_, "S");
    message.whileCompleting = [&] {
        window.post(SignalWindow::kQuit);
        window.post(SignalWindow::kGo);
        go.wait();
        log_.add("completion ended, items " + std::to_string(message.replyCount()));
    };
    std::thread nodeThread([&] { deliver(replyTo(handedOver.take(), 5, {Bytes{1}})); });
    const int result = node.sendSync(message);
    log_.add("returned " + std::to_string(result));
    go.set();  // releases the completion, had the caller not waited for it
    nodeThread.join();
    EXPECT_EQ(log_.entries(), (Entries{"complete:S:5", "completion ended, items 1", "returned 1"}));
    EXPECT_EQ(message.status, 5);
    EXPECT_EQ(node.pendingCount(), 0u);
}

TEST_F(NodeThreadsTest, ARefusedSendWaitsForATimeoutCompletionUnderWay) {
    // A tick on the node's thread expires the request while EnqueueMessage is
    // still deciding, then the library refuses it: the record is gone, its
    // completion is running elsewhere, and sendSync must wait for it.
    RecordingNode node("ME", &log_);
    platform::Event go;
    platform::Event started;
    SignalWindow window(&go);
    RecordingMessage message(&log_, "S");
    message.timeout = 0;
    message.whileCompleting = [&] {
        started.set();
        window.post(SignalWindow::kGo);
        go.wait();
        log_.add("completion ended");
    };
    std::thread nodeThread;
    setEnqueueHook([&](const uint8_t*) {
        nodeThread = std::thread([&] { tick(1); });
        started.wait();
        return 0;
    });
    const int result = node.sendSync(message);
    log_.add("returned " + std::to_string(result));
    go.set();
    nodeThread.join();
    EXPECT_EQ(log_.entries(), (Entries{"complete:S:TIMED_OUT", "completion ended", "returned 1"}));
    EXPECT_EQ(message.status, STATUS_TIMED_OUT);
    EXPECT_EQ(fake_->freeMessageCalls, 1);
}

TEST_F(NodeThreadsTest, AQuitBeforeAnyCompletionWithdrawsOnAnotherThreadToo) {
    RecordingNode node("ME", &log_);
    BufferChannel handedOver;
    setEnqueueHook([&](const uint8_t* buffer) {
        handedOver.put(copyOf(buffer));
        return 1;
    });
    platform::Event windowReady;
    std::unique_ptr<SignalWindow> window;
    platform::Event unused;
    RecordingMessage message(&log_, "S");
    int result = -1;
    std::thread caller([&] {
        window = std::make_unique<SignalWindow>(&unused);
        windowReady.set();
        result = node.sendSync(message);
        window.reset();
    });
    const Bytes request = handedOver.take();
    windowReady.wait();
    window->post(SignalWindow::kQuit);
    caller.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(node.pendingCount(), 0u);
    deliver(replyTo(request, 0));  // too late: withdrawn
    EXPECT_TRUE(log_.entries().empty());
}

// The reply completes the request on the node's thread while the sending
// thread is still inside the library's call: the message is deleted by the
// sender, after the call, and the bytes it lent stayed intact throughout.
TEST_F(NodeThreadsTest, ALentSendOutlivesItsCompletionOnTheNodeThread) {
    RecordingNode node("ME", &log_);
    BufferChannel requests;
    std::mutex mutex;
    std::condition_variable changed;
    bool completed = false;
    setEnqueueHook([&](const uint8_t* buffer) -> int32_t {
        requests.put(copyOf(buffer));
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return completed; });
        return 1;
    });
    const Bytes item(4000, 0x3c);
    std::thread sender([&] {
        auto message = std::make_unique<LentRecordingMessage>(&log_, "A");
        message->addRequestItem(item.data(), static_cast<uint32_t>(item.size()));
        node.sendAsync(std::move(message));
    });
    const Bytes request = requests.take();
    deliver(replyTo(request, 5));
    const Entries atCompletion = log_.entries();
    {
        std::lock_guard<std::mutex> hold(mutex);
        completed = true;
    }
    changed.notify_all();
    sender.join();
    EXPECT_EQ(atCompletion, Entries{"complete:A:5"});
    EXPECT_EQ(log_.entries(), (Entries{"complete:A:5", "delete:A"}));
    const std::vector<Bytes> out = sent();  // read by the fake after the completion
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], request);
    EXPECT_EQ(fake_->lentCalls, 1);
}

}  // namespace
}  // namespace zv::ipc
