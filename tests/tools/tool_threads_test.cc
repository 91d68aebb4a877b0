// The threads every tool is built of, driven through a fake transport
// library (fake_transport.cc): the send queue, the receiving thread and
// the descriptor pump. Each test waits for what the threads report.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
#include "tools/common/packet_receiver.h"
#include "tools/common/send_queue.h"
#include "tools/common/transport_library.h"

namespace zv::tools {
namespace {

struct FakeControls {
    void (*reset)() = nullptr;
    void (*arrive)(const uint8_t*, uint32_t, int32_t) = nullptr;
    void (*setSendStatus)(int32_t) = nullptr;
    void (*holdSends)(int32_t) = nullptr;
    uint32_t (*waitSent)(uint32_t) = nullptr;
    uint32_t (*sentPacket)(uint32_t, uint8_t*, uint32_t) = nullptr;
};

std::string fakePath() {
    return tooltest::testDirectory() + "/libzv_fake_transport.so";
}

// Records every listener call, in order, as one line each.
class Recorder {
  public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }
    // Waits until count events were recorded and returns them all.
    std::vector<std::string> waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return events_.size() >= count; });
        return events_;
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

class ToolThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(library_.loadFrom(fakePath(), &why)) << why;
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
        ASSERT_TRUE(fake_.reset && fake_.arrive && fake_.setSendStatus && fake_.holdSends &&
                    fake_.waitSent && fake_.sentPacket);
        dlclose(handle);  // the library itself stays loaded through library_
        fake_.reset();
        library_.open("test", "");
    }

    std::vector<uint8_t> packet(uint8_t kind, const std::string& payload) {
        std::vector<uint8_t> bytes;
        buildPacket(kind, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), false,
                    &bytes);
        return bytes;
    }
    uint8_t sentKind(uint32_t index) {
        uint8_t bytes[kMaxPacketLength];
        fake_.sentPacket(index, bytes, sizeof bytes);
        return bytes[2];
    }

    TransportLibrary library_;
    FakeControls fake_;
};

// --- the send queue ----------------------------------------------------------------

class QueueRecorder : public SendQueue::Listener, public Recorder {
  public:
    void packetSent(uint8_t kind, size_t length) override {
        add("sent " + std::to_string(kind) + " " + std::to_string(length));
    }
    void sendFailed(int32_t status) override { add("failed " + std::to_string(status)); }
    void sendingFinished() override { add("finished"); }
};

TEST_F(ToolThreads, TheQueueSendsInPostOrderAndFinishesAfterTheLast) {
    QueueRecorder recorder;
    SendQueue queue(library_, recorder, 2);
    queue.start();
    for (uint8_t kind = 16; kind < 21; ++kind) {
        ASSERT_TRUE(queue.post(packet(kind, std::string(kind, 'x')), true));
    }
    queue.finish();
    EXPECT_FALSE(queue.post(packet(30, ""), false));  // nothing after finish()
    const std::vector<std::string> events = recorder.waitFor(6);
    EXPECT_EQ(events, (std::vector<std::string>{"sent 16 22", "sent 17 23", "sent 18 24",
                                                "sent 19 25", "sent 20 26", "finished"}));
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(sentKind(i), 16 + i);
    }
    queue.stop();
}

TEST_F(ToolThreads, NothingFollowsTheLastPacket) {
    QueueRecorder recorder;
    SendQueue queue(library_, recorder, 4);
    ASSERT_TRUE(queue.postLast(packet(20, "")));
    EXPECT_FALSE(queue.post(packet(18, "late"), false));
    EXPECT_FALSE(queue.postLast(packet(20, "")));
    queue.start();
    EXPECT_EQ(recorder.waitFor(2), (std::vector<std::string>{"sent 20 6", "finished"}));
    queue.stop();
}

TEST_F(ToolThreads, AFailedSendStopsTheQueueForGood) {
    fake_.setSendStatus(-4);
    QueueRecorder recorder;
    SendQueue queue(library_, recorder, 4);
    queue.start();
    ASSERT_TRUE(queue.post(packet(16, "a"), false));
    EXPECT_EQ(recorder.waitFor(1), (std::vector<std::string>{"failed -4"}));
    EXPECT_FALSE(queue.post(packet(16, "b"), false));
    EXPECT_FALSE(queue.hasRoom());
    queue.finish();
    queue.stop();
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
    fake_.waitSent(1);  // the queue's thread now waits in ZVSend
    ASSERT_TRUE(queue.post(packet(16, "queued"), true));
    EXPECT_FALSE(queue.hasRoom());
    bool posted = true;
    std::thread poster([&] { posted = queue.post(packet(16, "waits for room"), true); });
    library_.close();
    poster.join();
    EXPECT_FALSE(posted);
    EXPECT_EQ(recorder.waitFor(1), (std::vector<std::string>{"failed -6"}));
    queue.stop();
}

// --- the receiving thread ------------------------------------------------------------

class ReceiveRecorder : public PacketReceiver::Listener, public Recorder {
  public:
    bool packetArrived(const PacketHeader& header, const uint8_t* payload, size_t length) override {
        add("packet " + std::to_string(header.kind) + " " +
            std::string(reinterpret_cast<const char*>(payload), length));
        return header.kind != 99;  // kind 99: stop receiving
    }
    void receiveEnded(int32_t status) override { add("ended " + std::to_string(status)); }
    void malformedPacket(const std::string& why) override { add("malformed " + why); }
};

struct ArrivalCase {
    const char* name;
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> arrivals;
    std::vector<std::string> events;
};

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
    library_.close();
    receiver.join();
    // Nothing more than expected (and for a stopped receiver, not even the close).
    std::vector<std::string> all = recorder.events();
    if (all.size() > c.events.size()) {
        EXPECT_EQ(all.back(), "ended -6");
        all.pop_back();
    }
    EXPECT_EQ(all, c.events);
}

std::vector<uint8_t> bytesOf(std::initializer_list<uint8_t> list) {
    return list;
}
std::vector<uint8_t> hostPacket(uint8_t kind, const std::string& payload) {
    std::vector<uint8_t> bytes;
    buildPacket(kind, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), false,
                &bytes);
    return bytes;
}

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
        std::lock_guard<std::mutex> lock(mutex_);
        read_.append(reinterpret_cast<const char*>(data), length);
        return true;
    }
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
    void write(const std::string& bytes) {
        EXPECT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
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
    FdPump pump(pipe.reader(), 4, recorder);
    pump.start();
    EXPECT_EQ(recorder.waitFor(1), (std::vector<std::string>{"ended 0"}));
    EXPECT_EQ(recorder.read(), "abcdefghij");
}

TEST(FdPumpTest, AClosedDescriptorEndsWithItsError) {
    // A number no descriptor has (a just-closed one would be reused by the
    // pump's own wake-up): poll reports it invalid; the pump must not spin.
    const int fd = 4000;
    ASSERT_EQ(fcntl(fd, F_GETFD), -1);
    PumpRecorder recorder;
    FdPump pump(fd, 16, recorder);
    pump.start();
    EXPECT_EQ(recorder.waitFor(1), (std::vector<std::string>{"ended " + std::to_string(EBADF)}));
}

TEST(FdPumpTest, DrainTakesWhatIsThereAndEndsWithoutWaitingForMore) {
    Pipe pipe;
    pipe.write("last words");  // the writer stays open: no end of file will come
    PumpRecorder recorder;
    FdPump pump(pipe.reader(), 64, recorder);
    pump.start();
    pump.drainAndStop();
    EXPECT_EQ(recorder.waitFor(1), (std::vector<std::string>{"ended 0"}));
    EXPECT_EQ(recorder.read(), "last words");
}

TEST(FdPumpTest, StopEndsAWaitingPumpWithoutAnEnd) {
    Pipe pipe;
    PumpRecorder recorder;
    FdPump pump(pipe.reader(), 64, recorder);
    pump.start();
    pump.stop();
    EXPECT_TRUE(recorder.events().empty());
}

}  // namespace
}  // namespace zv::tools
