// The threads every tool is built of, driven through a fake transport
// library (fake_transport.cc): the send queue, the receiving thread and
// the descriptor pump. Each test waits for what the threads report.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/tool_process.h"
#include "tools/common/fd_pump.h"
#include "tools/common/host_packet.h"
#include "tools/common/library_call_thread.h"
#include "tools/common/open_connection.h"
#include "tools/common/packet_receiver.h"
#include "tools/common/send_queue.h"
#include "tools/common/transport_library.h"

namespace zv::tools {
namespace {

// Entry points of the fake library that steer it from the test. They are found by name at run
// time, so each starts null and SetUp() checks all nine before one is called.
struct FakeControls {
    void (*reset)() = nullptr;
    void (*arrive)(const uint8_t*, uint32_t, int32_t) = nullptr;
    void (*setSendStatus)(int32_t) = nullptr;
    void (*holdSends)(int32_t) = nullptr;
    uint32_t (*waitSent)(uint32_t) = nullptr;
    uint32_t (*sentPacket)(uint32_t, uint8_t*, uint32_t) = nullptr;
    void (*allowSends)(uint32_t) = nullptr;
    void (*holdOpens)(int32_t) = nullptr;
    uint64_t (*waitOpens)(uint32_t) = nullptr;
};

// Used both to load the library and to look it up again; the two must name the same file for the
// test to steer the copy the tools use.
std::string fakePath() {
    return tooltest::testDirectory() + "/libzv_fake_transport.so";
}

// Records every listener call, in order, as one line each.
class Recorder {
  public:
    // Called from the tools' threads as well as from the test's, so the event is added under the
    // lock, and each waiter then checks its own count again.
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }
    // Waits until count events were recorded and returns them all.
    std::vector<std::string> waitFor(size_t count) {
        // The wait has no time limit, so ask only for events the test is sure to cause. The result
        // may hold more than count events, which lets an exact comparison notice extra ones
        // already recorded.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return events_.size() >= count; });
        return events_;
    }
    // Returns what is there now without waiting. To show that something did not happen, call it
    // after the thread that could report it has ended.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// Gives each test a freshly reset fake library with one connection already opened, plus the
// controls to hold, fail or inspect its calls.
class ToolThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(library_.loadFrom(fakePath(), &why)) << why;
        // RTLD_NOLOAD gives a handle only if the library is already loaded, so the controls act on
        // the very copy library_ calls and not on a second one with its own state.
        void* handle = dlopen(fakePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        fake_.reset = reinterpret_cast<void (*)()>(dlsym(handle, "FakeReset"));
        fake_.arrive = reinterpret_cast<void (*)(const uint8_t*, uint32_t, int32_t)>(
            dlsym(handle, "FakeArrive"));
        fake_.setSendStatus =
            reinterpret_cast<void (*)(int32_t)>(dlsym(handle, "FakeSetSendStatus"));
        fake_.holdSends = reinterpret_cast<void (*)(int32_t)>(dlsym(handle, "FakeHoldSends"));
        fake_.waitSent = reinterpret_cast<uint32_t (*)(uint32_t)>(dlsym(handle, "FakeWaitSent"));
        fake_.sentPacket = reinterpret_cast<uint32_t (*)(uint32_t, uint8_t*, uint32_t)>(
            dlsym(handle, "FakeSentPacket"));
        fake_.allowSends = reinterpret_cast<void (*)(uint32_t)>(dlsym(handle, "FakeAllowSends"));
        fake_.holdOpens = reinterpret_cast<void (*)(int32_t)>(dlsym(handle, "FakeHoldOpens"));
        fake_.waitOpens = reinterpret_cast<uint64_t (*)(uint32_t)>(dlsym(handle, "FakeWaitOpens"));
        ASSERT_TRUE(fake_.reset && fake_.arrive && fake_.setSendStatus && fake_.holdSends &&
                    fake_.waitSent && fake_.sentPacket && fake_.allowSends && fake_.holdOpens &&
                    fake_.waitOpens);
        dlclose(handle);  // the library itself stays loaded through library_
        // The reset comes before the open, so the fixture's own open counts as the first. The
        // tests of opens rely on that count.
        fake_.reset();
        library_.open("test", "");
    }

    // Adds the six-byte header to the payload: two bytes of payload make a packet of eight.
    std::vector<uint8_t> packet(uint8_t kind, const std::string& payload) {
        std::vector<uint8_t> bytes;
        buildPacket(kind, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), false,
                    &bytes);
        return bytes;
    }
    // The index counts sent packets from 0. The kind sits in byte 2, behind the two-byte length
    // field.
    uint8_t sentKind(uint32_t index) {
        uint8_t bytes[kMaxPacketLength];
        fake_.sentPacket(index, bytes, sizeof bytes);
        return bytes[2];
    }

    TransportLibrary library_;
    FakeControls fake_;
};

// --- the library call thread --------------------------------------------------------

TEST(LibraryCallThreadTest, RunsCallsInPostOrderOnOneThreadOfItsOwn) {
    Recorder recorder;
    // Sized before any call is posted, so each call writes its own element and the vector never
    // moves under the other thread.
    std::vector<std::thread::id> ranOn(3);
    {
        LibraryCallThread calls;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(calls.post([&recorder, &ranOn, i] {
                ranOn[i] = std::this_thread::get_id();
                recorder.add("call " + std::to_string(i));
            }));
        }
        // The calls' thread ids are stored before their events are recorded, so they are all in
        // place once three events are seen.
        EXPECT_EQ(recorder.waitFor(3), (std::vector<std::string>{"call 0", "call 1", "call 2"}));
    }
    // The calls must run away from the posting thread, and all three on the same one.
    EXPECT_NE(ranOn[0], std::this_thread::get_id());
    EXPECT_EQ(ranOn[1], ranOn[0]);
    EXPECT_EQ(ranOn[2], ranOn[0]);
}

TEST(LibraryCallThreadTest, ACallWaitsForTheOneBeforeAndTheEndLetsEveryPostedCallRun) {
    Recorder recorder;
    // The gate is declared outside the inner block, as the recorder is, because the call thread
    // still uses both while calls is being destroyed.
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    {
        LibraryCallThread calls;
        // Holds the call thread inside the first call until the gate opens, so the second has to
        // wait its turn.
        ASSERT_TRUE(calls.post([&] {
            recorder.add("first started");
            std::unique_lock<std::mutex> lock(gateLock);
            gateChanged.wait(lock, [&] { return gateOpen; });
            recorder.add("first returned");
        }));
        ASSERT_TRUE(calls.post([&] { recorder.add("second"); }));
        // The exact list with one entry shows that the second call has not started while the first
        // is held.
        EXPECT_EQ(recorder.waitFor(1), (std::vector<std::string>{"first started"}));
        {
            std::lock_guard<std::mutex> lock(gateLock);
            // Changed under the lock the held call waits with, so the change cannot slip in
            // between its check and its sleep and be missed.
            gateOpen = true;
        }
        gateChanged.notify_all();
    }  // ends the thread: what was posted runs first
    // No wait is needed: the end of the block has destroyed calls, which must first have run both
    // posted calls to their end.
    EXPECT_EQ(recorder.events(),
              (std::vector<std::string>{"first started", "first returned", "second"}));
}

TEST_F(ToolThreads, OpensRunOnTheProcesssOneCallThread) {
    SignalWatch signals({SIGUSR1});
    ASSERT_TRUE(signals.ok());
    // waitOpens gives the thread of the latest open as a number, which is compared with
    // pthread_self() in the same form.
    const uint64_t before = fake_.waitOpens(1);  // the fixture's own, on this thread
    EXPECT_EQ(before, static_cast<uint64_t>(pthread_self()));
    uint64_t threads[2] = {};
    for (uint64_t& thread : threads) {
        const OpenOutcome opened = openWatchingSignals(library_, "test", "partner", signals);
        EXPECT_EQ(opened.status, 0);
        EXPECT_EQ(opened.signal, 0);
        thread = fake_.waitOpens(1);  // returned already: the last one's thread
    }
    // Neither open ran on the test's thread, and the second used the thread of the first, so that
    // thread outlives a single open.
    EXPECT_NE(threads[0], static_cast<uint64_t>(pthread_self()));
    EXPECT_EQ(threads[1], threads[0]);
}

TEST_F(ToolThreads, ASignalEndsTheWaitForAnOpenThatDoesNotReturn) {
    SignalWatch signals({SIGUSR1});
    ASSERT_TRUE(signals.ok());
    const uint32_t opensBefore = 1;  // the fixture's, since its reset
    fake_.waitOpens(opensBefore);
    // Set before the open starts, so that only the signal can end the wait.
    fake_.holdOpens(1);
    // Directed at this thread, where it is blocked: it waits in the
    // descriptor until the open's wait reads it.
    ASSERT_EQ(raise(SIGUSR1), 0);
    const OpenOutcome opened = openWatchingSignals(library_, "test", "partner", signals);
    EXPECT_EQ(opened.signal, SIGUSR1);
    fake_.holdOpens(0);  // the open still running on the call thread returns
    // The second open, 1 + 1, is the one left behind. Waiting for it keeps the test from tearing
    // down the fixture while that call is still outstanding.
    fake_.waitOpens(opensBefore + 1);
}

// --- the send queue ----------------------------------------------------------------

class QueueRecorder : public SendQueue::Listener, public Recorder {
  public:
    // The length covers the whole packet, header included, so a payload of 16 bytes is recorded as
    // 22.
    void packetSent(uint8_t kind, size_t length) override {
        add("sent " + std::to_string(kind) + " " + std::to_string(length));
    }
    void sendFailed(int32_t status) override { add("failed " + std::to_string(status)); }
    void sendingFinished() override { add("finished"); }
};

TEST_F(ToolThreads, TheQueueSendsInPostOrderAndFinishesAfterTheLast) {
    QueueRecorder recorder;
    // Room for two packets while five are posted, so posting may have to wait for the sender; the
    // true passed to post() asks for that wait.
    SendQueue queue(library_, recorder, 2);
    queue.start();
    // Kind and payload size grow together, from 16 to 20, so each packet has its own length, kind
    // + 6, and a swapped pair would show in the events.
    for (uint8_t kind = 16; kind < 21; ++kind) {
        ASSERT_TRUE(queue.post(packet(kind, std::string(kind, 'x')), true));
    }
    queue.finish();
    EXPECT_FALSE(queue.post(packet(30, ""), false));  // nothing after finish()
    // Five sent packets and the finish make six events; finished must come after the last packet.
    const std::vector<std::string> events = recorder.waitFor(6);
    EXPECT_EQ(events, (std::vector<std::string>{"sent 16 22", "sent 17 23", "sent 18 24",
                                                "sent 19 25", "sent 20 26", "finished"}));
    // Checks the order in what the fake library received too, not only in what the listener was
    // told.
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(sentKind(i), 16 + i);
    }
    queue.stop();
}

TEST_F(ToolThreads, NothingFollowsTheLastPacket) {
    QueueRecorder recorder;
    SendQueue queue(library_, recorder, 4);
    // Posted before the thread starts, so the two refusals below depend on the last packet having
    // been accepted and not on its having been sent.
    ASSERT_TRUE(queue.postLast(packet(20, "")));
    EXPECT_FALSE(queue.post(packet(18, "late"), false));
    EXPECT_FALSE(queue.postLast(packet(20, "")));
    queue.start();
    // An empty payload leaves just the six header bytes. The queue finishes by itself after the
    // last packet, without a call of finish().
    EXPECT_EQ(recorder.waitFor(2), (std::vector<std::string>{"sent 20 6", "finished"}));
    queue.stop();
}

TEST_F(ToolThreads, AFailedSendStopsTheQueueForGood) {
    fake_.setSendStatus(-4);
    QueueRecorder recorder;
    SendQueue queue(library_, recorder, 4);
    queue.start();
    // The post succeeds because the packet is only queued here; the failure shows up later, on the
    // sending thread.
    ASSERT_TRUE(queue.post(packet(16, "a"), false));
    // Waiting for the failure first makes the refusals below certain, since until then the queue
    // could still accept a packet.
    EXPECT_EQ(recorder.waitFor(1), (std::vector<std::string>{"failed -4"}));
    EXPECT_FALSE(queue.post(packet(16, "b"), false));
    EXPECT_FALSE(queue.hasRoom());
    queue.finish();
    queue.stop();
    // Read after stop(), when the sending thread can add nothing more.
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"failed -4"}));  // no "finished"
}

// A ZVSend that waits (for window room, say) is ended by ZVClose; a poster
// that waits for room in the full queue is released with false.
TEST_F(ToolThreads, ZVCloseReleasesTheSenderAndAPosterWaitingForRoom) {
    fake_.holdSends(1);
    QueueRecorder recorder;
    SendQueue queue(library_, recorder, 1);
    queue.start();
    ASSERT_TRUE(queue.post(packet(16, "in ZVSend"), true));
    // The first packet must have left the queue before the next is posted, so that the second
    // takes the only place and the third finds none.
    fake_.waitSent(1);  // the queue's thread now waits in ZVSend
    ASSERT_TRUE(queue.post(packet(16, "queued"), true));
    EXPECT_FALSE(queue.hasRoom());
    // Starts as true, so the false checked after the join can only come from post().
    bool posted = true;
    std::thread poster([&] { posted = queue.post(packet(16, "waits for room"), true); });
    // The close may happen before or after the poster begins to wait; false is expected in both
    // cases.
    library_.close();
    poster.join();
    EXPECT_FALSE(posted);
    // The held send ends with -6, the same status a waiting receiver reports after a close. The
    // packet still queued yields no event of its own.
    EXPECT_EQ(recorder.waitFor(1), (std::vector<std::string>{"failed -6"}));
    queue.stop();
}

// A timeout of zero only looks at the present state, so the test can also show that no notice has
// come.
bool readable(const Notifier& notifier) {
    pollfd want{notifier.fd(), POLLIN, 0};
    return poll(&want, 1, 0) == 1;
}

// The room notice comes once the full queue has drained to half (here 2 of
// 4), not for every packet that leaves: a poll loop then refills several
// places per wake-up.
TEST_F(ToolThreads, RoomIsAnnouncedWhenTheQueueHasDrainedToHalf) {
    fake_.holdSends(1);
    QueueRecorder recorder;
    SendQueue queue(library_, recorder, 4);
    queue.start();
    ASSERT_TRUE(queue.post(packet(16, "A"), true));
    fake_.waitSent(1);  // A is in ZVSend
    // With A already in ZVSend, these four fill the queue of four exactly.
    for (const char* name : {"B", "C", "D", "E"}) {
        ASSERT_TRUE(queue.post(packet(16, name), true));
    }
    // Clears any earlier notice, so that a readable descriptor below can only mean a new one.
    queue.roomNotifier().clear();
    EXPECT_FALSE(queue.hasRoom());  // arms the notice
    fake_.allowSends(1);
    // Letting A go makes the thread take B. C, D and E remain, three of four places, so no notice
    // is due yet.
    fake_.waitSent(2);  // B taken: three wait, above half
    EXPECT_FALSE(readable(queue.roomNotifier()));
    fake_.allowSends(1);
    // With C taken only D and E remain, which is half of four, and the notice must be there by the
    // time C reaches ZVSend.
    fake_.waitSent(3);  // C taken: two wait
    EXPECT_TRUE(readable(queue.roomNotifier()));
    EXPECT_TRUE(queue.hasRoom());
    ASSERT_TRUE(queue.post(packet(16, "F"), true));
    // Lets the remaining sends through, without which finish() would have nothing to follow.
    fake_.holdSends(0);
    queue.finish();
    // Six packets, A to F, and the finish make seven events.
    EXPECT_EQ(recorder.waitFor(7).back(), "finished");
    for (uint32_t i = 0; i < 6; ++i) {
        uint8_t bytes[16];
        // One payload byte behind six header bytes gives 7, and the letter is at index 6. The
        // letters show that F, posted after the notice, still goes last.
        ASSERT_EQ(fake_.sentPacket(i, bytes, sizeof bytes), 7u);
        EXPECT_EQ(bytes[6], 'A' + i);
    }
    queue.stop();
}

// Records the send times' header fields and what takeBuffer gives back
// right after each send.
class StorageRecorder : public QueueRecorder {
  public:
    // The time taken differs from run to run, so only a negative one is recorded; kind, mark and
    // length can be compared exactly.
    void sendTimed(const SendTiming& timing) override {
        add("timed " + std::to_string(timing.kind) + (timing.marked ? " marked " : " plain ") +
            std::to_string(timing.length) + (timing.took.count() >= 0 ? "" : " negative"));
    }
};

// A sent packet's storage comes back through takeBuffer, so that a producer
// that posts packet after packet allocates none on the steady path.
TEST_F(ToolThreads, ASentPacketsStorageIsGivenBackForTheNext) {
    StorageRecorder recorder;
    SendQueue queue(library_, recorder, 2);
    // A capacity of zero shows that the vector owns no storage, which tells an empty answer from a
    // returned packet.
    EXPECT_EQ(queue.takeBuffer().capacity(), 0u);  // nothing sent yet
    queue.start();
    std::vector<uint8_t> first(1000);
    writePacketHeader(first.data(), first.size(), 16, true);
    // Moving a vector hands over its storage without copying, so this address identifies the same
    // memory when it comes back.
    const uint8_t* storage = first.data();
    ASSERT_TRUE(queue.post(std::move(first), true));
    // Waiting for the sent event matters: by then the storage must be ready for takeBuffer()
    // without a further wait.
    EXPECT_EQ(recorder.waitFor(2),
              (std::vector<std::string>{"timed 16 marked 1000", "sent 16 1000"}));
    std::vector<uint8_t> again = queue.takeBuffer();
    EXPECT_EQ(again.data(), storage);
    // The size comes back unchanged too, so a producer must set the length it needs before it
    // posts the storage again.
    EXPECT_EQ(again.size(), 1000u);
    EXPECT_EQ(queue.takeBuffer().capacity(), 0u);  // one was spare, it is taken
    writePacketHeader(again.data(), 7, 17, false);
    // Shrinking keeps the storage. Seven bytes are the header and one byte of payload.
    again.resize(7);
    ASSERT_TRUE(queue.post(std::move(again), true));
    // Each send gives two events, so the second packet's timing is the third of four, at index 2.
    EXPECT_EQ(recorder.waitFor(4)[2], "timed 17 plain 7");
    queue.stop();
}

// --- the receiving thread ------------------------------------------------------------

class ReceiveRecorder : public PacketReceiver::Listener, public Recorder {
  public:
    // The payload is passed without its header, and the return value decides whether receiving
    // goes on.
    bool packetArrived(const PacketHeader& header, const uint8_t* payload, size_t length) override {
        add("packet " + std::to_string(header.kind) + " " +
            std::string(reinterpret_cast<const char*>(payload), length));
        return header.kind != 99;  // kind 99: stop receiving
    }
    void receiveEnded(int32_t status) override { add("ended " + std::to_string(status)); }
    void malformedPacket(const std::string& why) override { add("malformed " + why); }
};

// One run of the receiver: the packets, each with the status its receive call returns, and the
// events the listener must see before the close.
struct ArrivalCase {
    const char* name;
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> arrivals;
    std::vector<std::string> events;
};

// GoogleTest finds this by its name when it reports a case; the short name replaces a dump of the
// packet bytes.
void PrintTo(const ArrivalCase& c, std::ostream* out) {
    *out << c.name;
}

class ToolReceiving : public ToolThreads, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(ToolReceiving, WhatTheListenerIsTold) {
    const ArrivalCase& c = GetParam();
    ReceiveRecorder recorder;
    PacketReceiver receiver(library_, recorder);
    receiver.start();
    for (const auto& [bytes, status] : c.arrivals) {
        fake_.arrive(bytes.data(), static_cast<uint32_t>(bytes.size()), status);
    }
    EXPECT_EQ(recorder.waitFor(c.events.size()), c.events);
    // Ends the wait of a receiver that is still running; join() would otherwise not return. The
    // order of the two calls matters.
    library_.close();
    receiver.join();
    // Nothing more than expected (and for a stopped receiver, not even the close).
    std::vector<std::string> all = recorder.events();
    // A receiver that was still running adds one event for the close. For keepAliveSkipped the
    // list is packet 16 hi, ended -6; the last is dropped and the rest must match. Any further
    // event still fails the comparison.
    if (all.size() > c.events.size()) {
        EXPECT_EQ(all.back(), "ended -6");
        all.pop_back();
    }
    EXPECT_EQ(all, c.events);
}

std::vector<uint8_t> bytesOf(std::initializer_list<uint8_t> list) {
    return list;
}
// Does what the fixture's packet() does, as a free function, because the cases below are built
// outside any fixture object.
std::vector<uint8_t> hostPacket(uint8_t kind, const std::string& payload) {
    std::vector<uint8_t> bytes;
    buildPacket(kind, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), false,
                &bytes);
    return bytes;
}

// The malformed case has the length field 3, 0, read as 3 and so below the header's 6; the good
// packet behind it must not be delivered. The 70000 bytes exceed the limit of 65535. After kind 99
// the listener has refused more, so the next packet stays unreported.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolReceiving,
    ::testing::Values(ArrivalCase{"keepAliveSkipped",
                                  {{bytesOf({0, 0}), 0}, {hostPacket(16, "hi"), 0}},
                                  {"packet 16 hi"}},
                      ArrivalCase{"lengthBelowTheHeader",
                                  {{bytesOf({3, 0, 16, 0, 0, 0}), 0}, {hostPacket(16, "lost"), 0}},
                                  {"malformed a packet whose length field is below 6"}},
                      ArrivalCase{"tooLargeForTheBuffer",
                                  {{std::vector<uint8_t>(70000, 1), 0}},
                                  {"malformed a packet larger than 65535 bytes"}},
                      ArrivalCase{"aFailureStatus", {{{}, -11}}, {"ended -11"}},
                      ArrivalCase{"theListenerStops",
                                  {{hostPacket(99, "stop"), 0}, {hostPacket(16, "never"), 0}},
                                  {"packet 99 stop"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the descriptor pump --------------------------------------------------------------

class PumpRecorder : public FdPump::Listener, public Recorder {
  public:
    bool chunkRead(const uint8_t* data, size_t length) override {
        // Chunks are joined and not recorded as events, because a reader may get the same bytes in
        // different pieces; the tests compare the whole text.
        std::lock_guard<std::mutex> lock(mutex_);
        read_.append(reinterpret_cast<const char*>(data), length);
        return true;
    }
    // The end is an event of its own, so a test waits for it first and then finds the text
    // complete.
    void pumpEnded(int error) override { add("ended " + std::to_string(error)); }
    std::string read() {
        std::lock_guard<std::mutex> lock(mutex_);
        return read_;
    }

  private:
    std::mutex mutex_;
    std::string read_;
};

class Pipe {
  public:
    Pipe() { EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0); }
    ~Pipe() {
        closeWriter();
        ::close(fds_[0]);
    }
    int reader() const { return fds_[0]; }
    // The tests write before they start a pump, so the bytes must fit in the pipe's own buffer or
    // this would block.
    void write(const std::string& bytes) {
        EXPECT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Closing the write end is what gives the reader its end of file. The -1 keeps the destructor
    // from closing the number a second time.
    void closeWriter() {
        if (fds_[1] >= 0) {
            ::close(fds_[1]);
            fds_[1] = -1;
        }
    }

  private:
    int fds_[2] = {-1, -1};
};

TEST(FdPumpTest, ReadsInChunksUntilEndOfFile) {
    Pipe pipe;
    pipe.write("abcdefghij");
    pipe.closeWriter();
    PumpRecorder recorder;
    // With chunks of at most 4, the ten bytes need at least three reads, such as 4, 4 and 2.
    FdPump pump(pipe.reader(), 4, recorder);
    pump.start();
    EXPECT_EQ(recorder.waitFor(1), (std::vector<std::string>{"ended 0"}));
    EXPECT_EQ(recorder.read(), "abcdefghij");
}

TEST(FdPumpTest, AClosedDescriptorEndsWithItsError) {
    // A number no descriptor has (a just-closed one would be reused by the
    // pump's own wake-up): poll reports it invalid; the pump must not spin.
    const int fd = 4000;
    // Confirms that the number is not in use, since the test would otherwise pump some unrelated
    // descriptor.
    ASSERT_EQ(fcntl(fd, F_GETFD), -1);
    PumpRecorder recorder;
    FdPump pump(fd, 16, recorder);
    pump.start();
    // The invalid descriptor must be reported as EBADF, just as a read from it would fail.
    EXPECT_EQ(recorder.waitFor(1), (std::vector<std::string>{"ended " + std::to_string(EBADF)}));
}

TEST(FdPumpTest, DrainTakesWhatIsThereAndEndsWithoutWaitingForMore) {
    Pipe pipe;
    pipe.write("last words");  // the writer stays open: no end of file will come
    PumpRecorder recorder;
    FdPump pump(pipe.reader(), 64, recorder);
    pump.start();
    // May come before the pump has read anything; the bytes already in the pipe must be delivered
    // all the same.
    pump.drainAndStop();
    EXPECT_EQ(recorder.waitFor(1), (std::vector<std::string>{"ended 0"}));
    EXPECT_EQ(recorder.read(), "last words");
}

TEST(FdPumpTest, StopEndsAWaitingPumpWithoutAnEnd) {
    Pipe pipe;
    PumpRecorder recorder;
    FdPump pump(pipe.reader(), 64, recorder);
    pump.start();
    // Nothing was written and the writer is open, so the pump has only its wait to leave. After
    // stop() it must not report an end.
    pump.stop();
    EXPECT_TRUE(recorder.events().empty());
}

// A listener that gives the pump its own memory to read into, a different
// amount each time, as zvcat does with the packet it fills.
class ReadIntoRecorder : public FdPump::Listener, public Recorder {
  public:
    uint8_t* readBuffer(size_t* capacity) override {
        // The largest capacity equals the size of memory_, so a pump that keeps to what it is
        // given stays inside the array.
        static const size_t kCapacities[] = {3, 5, 1, 8};
        *capacity = kCapacities[reads_++ % 4];
        // Kept for the chunkRead() that follows, which checks the length against this read's
        // allowance.
        given_ = *capacity;
        return memory_;
    }
    bool chunkRead(const uint8_t* data, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Remembers a chunk that lies elsewhere or is too long, and the test asks for it at the
        // end through misplaced().
        if (data != memory_ || length > given_) {
            misplaced_ = true;
        }
        read_.append(reinterpret_cast<const char*>(data), length);
        return true;
    }
    void pumpEnded(int error) override { add("ended " + std::to_string(error)); }
    std::string read() {
        std::lock_guard<std::mutex> lock(mutex_);
        return read_;
    }
    bool misplaced() {
        std::lock_guard<std::mutex> lock(mutex_);
        return misplaced_;
    }

  private:
    uint8_t memory_[8] = {};
    size_t reads_ = 0;  // pump thread only
    size_t given_ = 0;  // pump thread only
    std::mutex mutex_;
    std::string read_;
    bool misplaced_ = false;
};

// Through a pipe (poll, then read) and from a regular file (read without a
// poll): the same bytes, each read into the listener's memory and no more
// than it allowed.
TEST(FdPumpTest, ReadsIntoTheListenersMemory) {
    // 36 bytes. If each read fills its allowance, two rounds of 3, 5, 1 and 8 take 34 and a ninth
    // read takes the last 2, so every capacity is used.
    const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (const bool regularFile : {false, true}) {
        SCOPED_TRACE(regularFile ? "regular file" : "pipe");
        tooltest::ScratchDirectory scratch;
        Pipe pipe;
        int fd = pipe.reader();
        if (regularFile) {
            ASSERT_TRUE(tooltest::writeFile(scratch.file("input"), text));
            // Replaces the pipe's reader, which Pipe still owns and closes itself; this descriptor
            // is the test's to close.
            fd = open(scratch.file("input").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
        } else {
            pipe.write(text);
            pipe.closeWriter();
        }
        ReadIntoRecorder recorder;
        {
            // The chunk size of 64 is larger than any capacity the listener gives, so the
            // listener's limit must be the one that counts. The inner block destroys the pump
            // before its descriptor is closed.
            FdPump pump(fd, 64, recorder);
            pump.start();
            EXPECT_EQ(recorder.waitFor(1), (std::vector<std::string>{"ended 0"}));
        }
        EXPECT_EQ(recorder.read(), text);
        EXPECT_FALSE(recorder.misplaced());
        if (regularFile) {
            ::close(fd);
        }
    }
}

}  // namespace
}  // namespace zv::tools
