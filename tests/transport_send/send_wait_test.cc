// ZVSend calls that wait on host threads while the test thread, which owns
// the node, delivers replies and ticks: the single request waiting for its
// completion, packets waiting for window room (the 33rd, one behind a large
// packet, one whose number a keep-alive request interrupted), the waits that
// ZVClose and a failure end, a close under a waiting single request, a reply
// or a ZVSend while the library's send of the request before is still under
// way, the send-call mutex created once, and many senders at once.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/data_message.h"
#include "ipc/service_node.h"
#include "platform/sync.h"
#include "tests/transport_send/send_fixture.h"
#include "transport/zv_send.h"

namespace zv::transport::testing {
namespace {

int32_t send(TransportState& state, const Bytes& packet) {
    return sendPacket(state, packet.data(), static_cast<uint32_t>(packet.size()));
}

// Set when a ZVSend is about to wait for window room; holds its number.
platform::Event* g_waiting = nullptr;
std::atomic<uint32_t> g_waitingNumber{0};

void noteWait(uint32_t number) {
    g_waitingNumber.store(number);
    if (g_waiting != nullptr) {
        g_waiting->set();
    }
}

// One ZVSend on a thread of its own.
class Sender {
  public:
    Sender(TransportState& state, Bytes packet)
        : packet_(std::move(packet)),
          thread_([this, &state] { result_.store(send(state, packet_)); }) {}
    ~Sender() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    int32_t result() {
        thread_.join();
        return result_.load();
    }

  private:
    const Bytes packet_;
    std::atomic<int32_t> result_{1};
    std::thread thread_;
};

class SendWaitTest : public SendPathTest {
  protected:
    void SetUp() override {
        SendPathTest::SetUp();
        g_waiting = &waiting_;
        g_waitingNumber.store(0);
        setWindowWaitObserverForTesting(noteWait);
    }
    void TearDown() override {
        setWindowWaitObserverForTesting(nullptr);
        g_waiting = nullptr;
        SendPathTest::TearDown();
    }
    void batchingOn() {
        state_->batching.store(1);
        state_->sendSequence.store(2);
    }

    // Whether a sender has come to wait for window room. The bound only
    // keeps a sender that never waits from hanging the test; a correct one
    // gets there at once.
    bool waitingForRoom() { return waiting_.waitFor(kGuardMs); }

    static constexpr uint32_t kGuardMs = 30000;
    platform::Event waiting_;
};

TEST_F(SendWaitTest, TheFirstRequestsResultIsItsReply) {
    for (int32_t answer : {REPLY_BUSY, REPLY_CLOSED}) {
        state_->status.store(TRANSP_OK);
        const size_t before = captured().size();
        Sender sender(*state_, bytesOf("P1"));
        waitForCaptured(before + 1);
        reply(before, answer);
        EXPECT_EQ(sender.result(),
                  answer == REPLY_BUSY ? TRANSP_ERROR_BUSY : TRANSP_ERROR_DELIVERY);
    }
    EXPECT_EQ(request(0).items.size(), 2u);  // P1 and the option item
    EXPECT_EQ(request(1).sequence, 2u);
    EXPECT_EQ(request(1).items.size(), 1u);
}

TEST_F(SendWaitTest, ATimedOutSingleRequestReturnsWhileItsCopyGoesOn) {
    Sender sender(*state_, bytesOf("P1"));
    waitForCaptured(1);
    tick(ipc::kDataMessageTimeoutMs + 1);
    EXPECT_EQ(sender.result(), TRANSP_OK);
    ASSERT_EQ(captured().size(), 2u);
    EXPECT_EQ(request(1).sequence, 1u);
    EXPECT_EQ(request(1).items, request(0).items);  // the option item travels again too
    reply(1, REPLY_OK, {Bytes{3, 0, 0, 0}});
    EXPECT_EQ(state_->batching.load(), 1);
    platform::MutexLock hold(state_->sendLock);
    EXPECT_EQ(state_->messageInFlight, 0);
}

TEST_F(SendWaitTest, The33rdPacketWaitsForTheBatchToGo) {
    batchingOn();
    ASSERT_EQ(send(*state_, bytesOf("in flight")), TRANSP_OK);  // number 2
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(send(*state_, Bytes(10, static_cast<uint8_t>(i))), TRANSP_OK);  // 3 to 34
    }
    Sender sender(*state_, bytesOf("thirty-third"));
    ASSERT_TRUE(waitingForRoom());
    EXPECT_EQ(g_waitingNumber.load(), 35u);  // numbered before waiting
    EXPECT_EQ(pendingCount(), 32u);
    EXPECT_EQ(captured().size(), 1u);

    reply(0, REPLY_OK);
    EXPECT_EQ(sender.result(), TRANSP_OK);
    ASSERT_EQ(captured().size(), 2u);
    EXPECT_EQ(request(1).sequence, 3u);
    EXPECT_EQ(request(1).items.size(), 32u);
    EXPECT_EQ(pendingSequence(), 35u);
    EXPECT_EQ(pendingCount(), 1u);
}

TEST_F(SendWaitTest, APacketThatDoesNotFitWaitsBehindALargeOne) {
    batchingOn();
    ASSERT_EQ(send(*state_, bytesOf("in flight")), TRANSP_OK);
    ASSERT_EQ(send(*state_, Bytes(16000, 0x22)), TRANSP_OK);  // window 16384
    Sender sender(*state_, Bytes(385, 0x33));                 // 16385 in all
    ASSERT_TRUE(waitingForRoom());
    EXPECT_EQ(pendingCount(), 1u);
    reply(0, REPLY_OK);
    EXPECT_EQ(sender.result(), TRANSP_OK);
    ASSERT_EQ(captured().size(), 2u);
    EXPECT_EQ(request(1).items.size(), 1u);
    EXPECT_EQ(pendingSequence(), 4u);
}

TEST_F(SendWaitTest, APacketBehindAKeepAlivesNumberStartsABatchOfItsOwn) {
    batchingOn();
    ASSERT_EQ(send(*state_, bytesOf("in flight")), TRANSP_OK);  // 2
    ASSERT_EQ(send(*state_, bytesOf("batched")), TRANSP_OK);    // 3, pending
    {
        // A keep-alive request took number 4 while this end had nothing in
        // flight for a moment (the timer handler numbers it under sendLock).
        platform::MutexLock hold(state_->sendLock);
        state_->sendSequence.store(5);
    }
    Sender sender(*state_, bytesOf("five"));
    ASSERT_TRUE(waitingForRoom());
    EXPECT_EQ(g_waitingNumber.load(), 5u);
    reply(0, REPLY_OK);
    EXPECT_EQ(sender.result(), TRANSP_OK);
    ASSERT_EQ(captured().size(), 2u);
    EXPECT_EQ(request(1).sequence, 3u);
    EXPECT_EQ(request(1).items, (std::vector<Bytes>{bytesOf("batched")}));
    EXPECT_EQ(pendingSequence(), 5u);
    reply(1, REPLY_OK);
    ASSERT_EQ(captured().size(), 3u);
    EXPECT_EQ(request(2).sequence, 5u);
    EXPECT_EQ(request(2).items, (std::vector<Bytes>{bytesOf("five")}));
}

TEST_F(SendWaitTest, ZVCloseEndsAWaitForRoomWithClosed) {
    batchingOn();
    ASSERT_EQ(send(*state_, bytesOf("in flight")), TRANSP_OK);
    ASSERT_EQ(send(*state_, Bytes(20000, 1)), TRANSP_OK);
    Sender sender(*state_, bytesOf("waits"));
    ASSERT_TRUE(waitingForRoom());
    // What ZVClose does before it asks the service thread to stop.
    state_->closed.store(1);
    state_->dataEvent.set();
    state_->windowEvent.set();
    EXPECT_EQ(sender.result(), TRANSP_ERROR_CLOSED);
    EXPECT_EQ(state_->sendSequence.load(), 5u);  // the number stays spent
    EXPECT_EQ(state_->status.load(), TRANSP_OK);
    EXPECT_EQ(pendingCount(), 1u);
}

TEST_F(SendWaitTest, AFailureEndsAWaitForRoomWithTheFailure) {
    batchingOn();
    ASSERT_EQ(send(*state_, bytesOf("in flight")), TRANSP_OK);
    ASSERT_EQ(send(*state_, Bytes(20000, 1)), TRANSP_OK);
    Sender sender(*state_, bytesOf("waits"));
    ASSERT_TRUE(waitingForRoom());
    reply(0, REPLY_BUSY);
    EXPECT_EQ(sender.result(), TRANSP_ERROR_BUSY);
    EXPECT_EQ(captured().size(), 1u);
}

TEST_F(SendWaitTest, DestroyingTheNodeUnderAWaitingSingleRequestGivesClosedAndNoFailure) {
    Sender sender(*state_, bytesOf("P1"));
    waitForCaptured(1);
    state_->closed.store(1);
    destroyNode();  // waits for the sender to leave (sendCallMutex)
    EXPECT_EQ(sender.result(), TRANSP_ERROR_CLOSED);
    EXPECT_EQ(state_->status.load(), TRANSP_OK);
}

// The partner's wake-up happens inside the library's send; on one CPU the
// partner's reply may then complete the request before the send has
// returned. The completion must not wait for the sender: here the library's
// send (of the packet in flight, on a host thread) returns only once the
// reply has completed on the node's thread, or after the guard.
TEST_F(SendWaitTest, AReplyCompletesWhileItsSenderIsStillInsideTheSend) {
    batchingOn();
    platform::Event completed;
    std::atomic<bool> completedInsideTheSend{false};
    std::atomic<int> sends{0};
    onCaptured_ = [&](const Bytes&) {
        if (sends.fetch_add(1) == 0) {
            completedInsideTheSend.store(completed.waitFor(kGuardMs));
        }
    };
    Sender sender(*state_, bytesOf("in flight"));  // number 2, goes at once
    waitForCaptured(1);
    reply(0, REPLY_OK);
    completed.set();
    EXPECT_EQ(sender.result(), TRANSP_OK);
    EXPECT_TRUE(completedInsideTheSend.load());
    {
        platform::MutexLock hold(state_->sendLock);
        EXPECT_EQ(state_->messageInFlight, 0);
    }
    // Nothing in flight again: the next packet goes at once, alone.
    ASSERT_EQ(send(*state_, bytesOf("next")), TRANSP_OK);
    ASSERT_EQ(captured().size(), 2u);
    EXPECT_EQ(request(1).sequence, 3u);
    EXPECT_EQ(request(1).items, (std::vector<Bytes>{bytesOf("next")}));
    EXPECT_EQ(pendingCount(), 0u);
}

// The completion hands the pending batch to the library on the node's
// thread; a ZVSend meanwhile must not wait for that send but start the next
// batch. Here the library's send of the batch returns only once a ZVSend on
// a host thread has returned, or after the guard.
TEST_F(SendWaitTest, APacketJoinsTheNextBatchWhileTheBatchBeforeIsBeingSent) {
    batchingOn();
    ASSERT_EQ(send(*state_, bytesOf("in flight")), TRANSP_OK);  // 2
    ASSERT_EQ(send(*state_, bytesOf("batched")), TRANSP_OK);    // 3, pending
    platform::Event joined;
    std::atomic<bool> joinedDuringTheSend{false};
    std::atomic<int32_t> joinedResult{1};
    std::unique_ptr<std::thread> joiner;
    onCaptured_ = [&](const Bytes& request) {
        if (parseSent(request).sequence != 3) {
            return;
        }
        joiner = std::make_unique<std::thread>([&] {
            joinedResult.store(send(*state_, bytesOf("four")));
            joined.set();
        });
        joinedDuringTheSend.store(joined.waitFor(kGuardMs));
    };
    reply(0, REPLY_OK);  // the batch goes from inside this delivery
    ASSERT_NE(joiner, nullptr);
    joiner->join();
    EXPECT_TRUE(joinedDuringTheSend.load());
    EXPECT_EQ(joinedResult.load(), TRANSP_OK);
    ASSERT_EQ(captured().size(), 2u);
    EXPECT_EQ(request(1).items, (std::vector<Bytes>{bytesOf("batched")}));
    EXPECT_EQ(pendingSequence(), 4u);
    EXPECT_EQ(pendingCount(), 1u);
    reply(1, REPLY_OK);
    ASSERT_EQ(captured().size(), 3u);
    EXPECT_EQ(request(2).sequence, 4u);
    EXPECT_EQ(request(2).items, (std::vector<Bytes>{bytesOf("four")}));
}

// Counts the creations of sendCallMutex.
std::atomic<int> g_mutexCreations{0};
void countMutexCreations(LifecycleStep step, LifecyclePhase phase) {
    if (step == LifecycleStep::SendCallMutex && phase == LifecyclePhase::Created) {
        g_mutexCreations.fetch_add(1);
    }
}

TEST(SendCallMutex, IsCreatedOnceWhenManyFirstCallsArriveTogether) {
    constexpr int kThreads = 16;
    for (int round = 0; round < 20; ++round) {
        auto state = std::make_unique<TransportState>();
        g_mutexCreations.store(0);
        setLifecycleObserverForTesting(countMutexCreations);
        platform::Event start;
        std::atomic<int> closedResults{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                start.wait();
                const uint8_t byte = 1;
                if (sendPacket(*state, &byte, 1) == TRANSP_ERROR_CLOSED) {
                    closedResults.fetch_add(1);
                }
            });
        }
        start.set();
        for (std::thread& thread : threads) {
            thread.join();
        }
        setLifecycleObserverForTesting(nullptr);
        EXPECT_EQ(g_mutexCreations.load(), 1) << round;
        EXPECT_EQ(state->sendCallMutexCreated.load(), 1) << round;
        EXPECT_EQ(closedResults.load(), kThreads) << round;
    }
}

TEST_F(SendWaitTest, ManySendersGetConsecutiveNumbersAndEveryPacketGoesOnce) {
    batchingOn();
    constexpr int kThreads = 4;
    constexpr int kPackets = 150;
    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPackets; ++i) {
                // Sizes vary so that the window, not only the count, closes batches.
                Bytes packet(200 + (i * 37 + t * 101) % 3000, static_cast<uint8_t>(t));
                packet[0] = static_cast<uint8_t>(t);
                packet[1] = static_cast<uint8_t>(i);
                packet[2] = static_cast<uint8_t>(i >> 8);
                if (send(*state_, packet) != TRANSP_OK) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    // The test thread answers each request as it comes, as the partner would.
    size_t answered = 0;
    size_t items = 0;
    uint32_t expectedSequence = 2;
    std::map<int, int> nextIndex;
    while (items < static_cast<size_t>(kThreads * kPackets)) {
        waitForCaptured(answered + 1);
        const SentRequest sent = request(answered);
        EXPECT_EQ(sent.sequence, expectedSequence);
        EXPECT_LE(sent.items.size(), 32u);
        for (const Bytes& item : sent.items) {
            const int thread = item[0];
            const int index = item[1] | item[2] << 8;
            EXPECT_EQ(index, nextIndex[thread]++) << "thread " << thread;
        }
        expectedSequence += static_cast<uint32_t>(sent.items.size());
        items += sent.items.size();
        reply(answered, REPLY_OK);
        ++answered;
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(items, static_cast<size_t>(kThreads * kPackets));
    EXPECT_EQ(state_->sendSequence.load(), expectedSequence);
    EXPECT_GT(answered, 1u);
}

}  // namespace
}  // namespace zv::transport::testing
