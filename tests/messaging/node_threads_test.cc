// Nodes across threads: the owner thread alone runs callbacks, deletion from
// another thread or after the owner has ended, and concurrent senders.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "messaging/wzvipc32.h"
#include "messaging/wzvipc32_counters.h"
#include "platform/message_queue.h"
#include "tests/messaging/node_recorder.h"

namespace zv::messaging::test {
namespace {

// Checks nodes that are created, fed and deleted by several threads at once. SetUp makes a sender
// and a marker node on the test's own thread; the tests then add "th-node" on whichever thread
// should own it, and TearDown deletes the names. recordingCallback fills the Recorder given with
// each node while the owning thread runs its loop in pumpUntil. Other threads' results are read
// after a join or through atomics and promises, which also fix the order of creating, sending and
// deleting. passMarker backs the checks that nothing more arrived.
class NodeThreadsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(CreateSvcNode(unique("th-sender"), &sender_, recordingCallback), 0u);
        ASSERT_NE(CreateSvcNode(unique("th-marker"), &marker_, recordingCallback), 0u);
    }
    void TearDown() override {
        // The list names the nodes of all tests here, including those a failed assertion left
        // registered. Deleting a name that is already gone returns 0, so the result can be
        // ignored.
        for (const char* base : {"th-sender", "th-marker", "th-node", "th-worker-0", "th-worker-1",
                                 "th-worker-2", "th-worker-3"}) {
            const std::string name = unique(base);
            DeleteSvcNode(name);
        }
    }
    // Lets this thread's loop run until a marker of its own comes through, so
    // a node that could still be called back has had its chance.
    bool passMarker() {
        // Earlier markers stay in the recorder, so the wait compares with the count before the
        // send: with 2 buffers present it ends at 3, where a mere test for non-empty would end at
        // once.
        const size_t before = marker_.buffers.size();
        return sendNumbered(unique("th-sender"), unique("th-marker"), 0xfffe) == 1 &&
               pumpUntil([&] { return marker_.buffers.size() > before; });
    }

    Recorder sender_;
    Recorder marker_;
};

TEST_F(NodeThreadsTest, ANodeMadeOnAnotherThreadIsCalledOnlyThere) {
    // Holds back the first send until CreateSvcNode has returned on the other thread; a send to a
    // name not yet registered would not give 1. It is set even when creation failed, so the wait
    // cannot hang.
    std::promise<void> ready;
    Recorder remote;
    bool complete = false;
    std::thread owner([&] {
        remote.owner = platform::currentThreadId();
        const bool created = CreateSvcNode(unique("th-node"), &remote, recordingCallback) != 0;
        ready.set_value();
        if (created) {
            // The plain bool and the recorder need no lock, because the test reads them only after
            // owner.join().
            complete = pumpUntil([&] { return remote.buffers.size() == 20; });
            DeleteSvcNode(unique("th-node"));
        }
    });
    ready.get_future().wait();
    for (uint32_t i = 0; i < 20; ++i) {
        ASSERT_EQ(sendNumbered(unique("th-sender"), unique("th-node"), i), 1);
    }
    owner.join();
    EXPECT_TRUE(complete);
    EXPECT_EQ(remote.wrongThread, 0);
    EXPECT_EQ(remote.outsideDispatch, 0);
}

TEST_F(NodeThreadsTest, DeleteFromAnotherThreadEndsCallbacksAndFreesTheName) {
    Recorder victim;
    ASSERT_NE(CreateSvcNode(unique("th-node"), &victim, recordingCallback), 0u);
    ASSERT_EQ(sendNumbered(unique("th-sender"), unique("th-node"), 1),
              1);  // waits unread in its socket
    int32_t deleted = 0;
    int32_t existsAfter = -1;
    std::thread other([&] {
        deleted = DeleteSvcNode(unique("th-node"));
        existsAfter = SvcNodeExists(unique("th-node"));
    });
    other.join();
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(existsAfter, 0);
    // Without running the loop here the empty recorder would prove nothing, since a callback still
    // pending for the victim would not have had its turn.
    ASSERT_TRUE(passMarker());
    EXPECT_TRUE(victim.buffers.empty());
    EXPECT_TRUE(victim.ticks.empty());
    Recorder successor;
    EXPECT_NE(CreateSvcNode(unique("th-node"), &successor, recordingCallback), 0u);
}

TEST_F(NodeThreadsTest, DeleteWorksAfterTheOwnerThreadHasEnded) {
    Recorder orphan;
    uintptr_t handle = 0;
    std::thread owner(
        [&] { handle = CreateSvcNode(unique("th-node"), &orphan, recordingCallback); });
    owner.join();
    ASSERT_NE(handle, 0u);
    EXPECT_NE(SvcNodeExists(unique("th-node")), 0);  // registered until deleted
    // Acceptance means that the buffer was taken for the node, not that a callback saw it: the
    // send gives 1 although the owning thread has ended and nobody pumps for it.
    EXPECT_EQ(sendNumbered(unique("th-sender"), unique("th-node"), 1), 1);
    EXPECT_EQ(DeleteSvcNode(unique("th-node")), 1);
    EXPECT_EQ(SvcNodeExists(unique("th-node")), 0);
    EXPECT_TRUE(orphan.buffers.empty());
}

TEST_F(NodeThreadsTest, ACallbackMayDeleteItsOwnNode) {
    Recorder self;
    self.afterBuffer = [](Recorder&) { DeleteSvcNode(unique("th-node")); };
    ASSERT_NE(CreateSvcNode(unique("th-node"), &self, recordingCallback), 0u);
    ASSERT_EQ(sendNumbered(unique("th-sender"), unique("th-node"), 1), 1);
    // Both buffers are queued before the loop runs, so the second is waiting when the callback for
    // the first deletes the node. It must be discarded, leaving 1 recorded buffer and not 2.
    ASSERT_EQ(sendNumbered(unique("th-sender"), unique("th-node"), 2), 1);
    ASSERT_TRUE(pumpUntil([&] { return !self.buffers.empty(); }));
    ASSERT_TRUE(passMarker());
    EXPECT_EQ(self.buffers.size(), 1u);
    EXPECT_EQ(SvcNodeExists(unique("th-node")), 0);
    EXPECT_EQ(DeleteSvcNode(unique("th-node")), 0);
}

TEST_F(NodeThreadsTest, ConcurrentSendersAllArriveIntact) {
    Recorder sink;
    ASSERT_NE(CreateSvcNode(unique("th-node"), &sink, recordingCallback), 0u);
    constexpr uint32_t kThreads = 4;
    constexpr uint32_t kEach = 50;
    std::vector<std::thread> senders;
    std::atomic<uint32_t> accepted{0};
    for (uint32_t t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            Recorder unused;
            const std::string name = unique("th-worker-" + std::to_string(t));
            if (CreateSvcNode(name.c_str(), &unused, recordingCallback) == 0) {
                return;
            }
            for (uint32_t i = 0; i < kEach; ++i) {
                // The number carries thread and position: the eighth buffer of thread 2 is 2007,
                // which the check below splits with / 1000 and % 1000. This holds while kEach does
                // not exceed 1000.
                accepted += sendNumbered(name, unique("th-node"), t * 1000 + i, 100) == 1 ? 1 : 0;
            }
            DeleteSvcNode(name);
        });
    }
    // Pumping has to come before the joins. A sender waits while the sink's queue is full, and
    // only this thread empties that queue.
    const bool all = pumpUntil([&] { return sink.buffers.size() == kThreads * kEach; });
    for (std::thread& sender : senders) {
        sender.join();
    }
    ASSERT_TRUE(all);
    EXPECT_EQ(accepted.load(), kThreads * kEach);
    std::vector<uint32_t> next(kThreads, 0);
    for (const BufferLayout& buffer : sink.buffers) {
        const uint32_t number = itemNumber(buffer.items.at(0));
        const uint32_t thread = number / 1000;
        ASSERT_LT(thread, kThreads);
        EXPECT_EQ(number % 1000, next[thread]++) << "one sender's buffers stay in order";
        EXPECT_TRUE(numberedItemIntact(buffer.items[0]));
    }
}

// Several threads send from one node while another thread deletes it: the
// sends share the node's socket at once (none waits for another's sendmsg),
// and the deletion still gets through while they keep sending. Every buffer
// accepted arrives intact and in its thread's order, or is counted lost on a
// full queue; once the deletion has returned the node sends nothing.
TEST_F(NodeThreadsTest, SendsSharingANodeDoNotKeepItsDeletionOut) {
    Recorder sink;
    ASSERT_NE(CreateSvcNode(unique("th-node"), &sink, recordingCallback), 0u);
    const std::string from = unique("th-sender");
    const std::string to = unique("th-node");
    WzvCounters before{};
    WzvGetCounters(&before, sizeof before);
    constexpr uint32_t kThreads = 4;
    constexpr uint32_t kEach = 300;
    std::atomic<uint32_t> accepted{0};
    std::atomic<uint32_t> finished{0};
    std::atomic<bool> flowingSet{false};
    std::promise<void> flowing;
    std::vector<std::thread> senders;
    for (uint32_t t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (uint32_t i = 0; i < kEach; ++i) {
                if (sendNumbered(from, to, t * 1000 + i, 100) != 1) {
                    break;  // the node is gone
                }
                // The 40th acceptance over all threads releases the deleter, so the deletion falls
                // amid the sending. A promise may be set only once; the atomic increment gives 40
                // to a single thread, and the exchange guards it again.
                if (++accepted == 40 && !flowingSet.exchange(true)) {
                    flowing.set_value();
                }
            }
            ++finished;
        });
    }
    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        flowing.get_future().wait();
        EXPECT_EQ(DeleteSvcNode(from), 1);
        deleted = true;
    });
    auto lost = [&] {
        WzvCounters now{};
        WzvGetCounters(&now, sizeof now);
        return now.lostQueueFull - before.lostQueueFull;
    };
    const bool all = pumpUntil([&] {
        // The order of the tests matters: accepted is final only when all threads have raised
        // finished, which each does after its last send. With 500 accepted and 3 lost, the wait
        // then ends at 497 arrivals.
        return deleted && finished == kThreads && sink.buffers.size() + lost() == accepted;
    });
    deleter.join();
    for (std::thread& sender : senders) {
        sender.join();
    }
    ASSERT_TRUE(all) << sink.buffers.size() << " arrived, " << lost() << " lost, "
                     << accepted.load() << " accepted";
    EXPECT_EQ(sendNumbered(from, to, 0xffff, 100), 0) << "a deleted node sends nothing";
    // Losses leave gaps, so positions must rise but need not be consecutive: 4 after 1 passes, 1
    // after 4 fails. The seen flag is needed because last starts at 0 and a first position of 0 is
    // not greater.
    std::vector<uint32_t> last(kThreads, 0);
    std::vector<bool> seen(kThreads, false);
    for (const BufferLayout& buffer : sink.buffers) {
        const uint32_t number = itemNumber(buffer.items.at(0));
        const uint32_t thread = number / 1000;
        ASSERT_LT(thread, kThreads);
        EXPECT_TRUE(!seen[thread] || number % 1000 > last[thread])
            << "one thread's buffers stay in order";
        seen[thread] = true;
        last[thread] = number % 1000;
        EXPECT_TRUE(numberedItemIntact(buffer.items[0]));
    }
}

TEST_F(NodeThreadsTest, NoCallbackRunsOnceDeleteFromAnotherThreadHasReturned) {
    Recorder busy;
    std::atomic<bool> deleted{false};
    std::atomic<int> afterDelete{0};
    std::atomic<bool> stop{false};
    std::promise<void> flowing;
    busy.afterBuffer = [&](Recorder& r) {
        // The flag is raised only after DeleteSvcNode has returned, so anything counted here ran
        // too late.
        if (deleted) {
            ++afterDelete;
        }
        if (r.buffers.size() == 5) {
            flowing.set_value();
        }
    };
    std::promise<bool> created;
    std::thread owner([&] {
        busy.owner = platform::currentThreadId();
        const bool ok = CreateSvcNode(unique("th-node"), &busy, recordingCallback) != 0;
        // The sender starts only after this value is read, since a refusal before the node exists
        // would end its loop at once.
        created.set_value(ok);
        if (ok) {
            // The owner goes on pumping after the deletion until stop is set, so that a late
            // callback would really run and be counted.
            pumpUntil([&] { return stop.load(); });
        }
    });
    ASSERT_TRUE(created.get_future().get());
    std::thread sender([&] {
        // Sends until the node is gone: the first refusal is the deletion.
        for (uint32_t i = 0; sendNumbered(unique("th-sender"), unique("th-node"), i) == 1; ++i) {
        }
    });
    flowing.get_future().wait();
    EXPECT_EQ(DeleteSvcNode(unique("th-node")), 1);
    deleted = true;
    sender.join();
    stop = true;
    owner.join();
    EXPECT_EQ(afterDelete.load(), 0);
    EXPECT_EQ(busy.wrongThread, 0);
}

}  // namespace
}  // namespace zv::messaging::test
