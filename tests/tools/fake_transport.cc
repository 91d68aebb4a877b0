// libzv_fake_transport.so: the five functions of the transport, played by
// a test, so that the tools' threads (send queue, receiving thread) can be
// driven packet by packet. The test reaches the controls below through
// dlsym on the same library (RTLD_NOLOAD).
#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

struct Arrival {
    std::vector<uint8_t> packet;
    int32_t status = 0;  // what ZVReceive returns with it
};

struct Fake {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Arrival> arrivals;
    std::vector<std::vector<uint8_t>> sent;
    int32_t sendStatus = 0;
    bool holdSends = false;     // ZVSend waits until released or closed
    uint32_t allowedSends = 0;  // while holding: sends that may return
    bool closed = false;
    bool holdOpens = false;  // ZVOpen waits until released
    uint32_t opensReturned = 0;
    uint64_t openThread = 0;  // pthread_self() of the last ZVOpen
};

Fake& fake() {
    static Fake instance;
    return instance;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t ZVOpen(const char*, const char*, int32_t) {
    std::unique_lock<std::mutex> lock(fake().mutex);
    fake().openThread = static_cast<uint64_t>(pthread_self());
    fake().changed.wait(lock, [] { return !fake().holdOpens; });
    fake().closed = false;
    ++fake().opensReturned;
    fake().changed.notify_all();
    return 0;
}

__attribute__((visibility("default"))) int32_t ZVSend(const void* packet, uint32_t length) {
    std::unique_lock<std::mutex> lock(fake().mutex);
    if (fake().closed) {
        return -6;
    }
    const auto* bytes = static_cast<const uint8_t*>(packet);
    fake().sent.emplace_back(bytes, bytes + length);
    fake().changed.notify_all();
    fake().changed.wait(
        lock, [] { return !fake().holdSends || fake().closed || fake().allowedSends > 0; });
    if (fake().holdSends && !fake().closed) {
        --fake().allowedSends;
    }
    return fake().closed ? -6 : fake().sendStatus;
}

// Waits for an arrival the test pushed; copies it (at most capacity bytes,
// as the library refuses larger ones with -2 and keeps them).
__attribute__((visibility("default"))) int32_t ZVReceive(void* buffer, uint32_t capacity) {
    std::unique_lock<std::mutex> lock(fake().mutex);
    fake().changed.wait(lock, [] { return fake().closed || !fake().arrivals.empty(); });
    if (fake().closed) {
        return -6;
    }
    Arrival arrival = fake().arrivals.front();
    if (arrival.status == 0 && arrival.packet.size() > capacity) {
        return -2;
    }
    fake().arrivals.pop_front();
    if (arrival.status == 0) {
        std::memcpy(buffer, arrival.packet.data(), arrival.packet.size());
    }
    return arrival.status;
}

__attribute__((visibility("default"))) int32_t ZVGetConnectionInfo(char* text, int32_t* remote) {
    text[0] = '\0';
    *remote = 0;
    return -6;
}

__attribute__((visibility("default"))) int32_t ZVClose() {
    std::lock_guard<std::mutex> lock(fake().mutex);
    fake().closed = true;
    fake().changed.notify_all();
    return 0;
}

// --- controls for the test ---------------------------------------------------------

__attribute__((visibility("default"))) void FakeReset() {
    std::lock_guard<std::mutex> lock(fake().mutex);
    fake().arrivals.clear();
    fake().sent.clear();
    fake().sendStatus = 0;
    fake().holdSends = false;
    fake().allowedSends = 0;
    fake().closed = false;
    fake().holdOpens = false;
    fake().opensReturned = 0;
    fake().openThread = 0;
    fake().changed.notify_all();
}

// While set, ZVOpen waits, as one waiting for the partner's answer does.
__attribute__((visibility("default"))) void FakeHoldOpens(int32_t hold) {
    std::lock_guard<std::mutex> lock(fake().mutex);
    fake().holdOpens = hold != 0;
    fake().changed.notify_all();
}

// Waits until at least count calls of ZVOpen (since FakeReset) have returned; gives the thread
// (pthread_self) of the last one.
__attribute__((visibility("default"))) uint64_t FakeWaitOpens(uint32_t count) {
    std::unique_lock<std::mutex> lock(fake().mutex);
    fake().changed.wait(lock, [count] { return fake().opensReturned >= count; });
    return fake().openThread;
}

// While sends are held, lets count more of them return, one each.
__attribute__((visibility("default"))) void FakeAllowSends(uint32_t count) {
    std::lock_guard<std::mutex> lock(fake().mutex);
    fake().allowedSends += count;
    fake().changed.notify_all();
}

// While set, each ZVSend records its packet and then waits, as a send
// waiting for window room does, until cleared or ZVClose.
__attribute__((visibility("default"))) void FakeHoldSends(int32_t hold) {
    std::lock_guard<std::mutex> lock(fake().mutex);
    fake().holdSends = hold != 0;
    fake().changed.notify_all();
}

// Queues what the next ZVReceive gives: the packet with status 0, or the
// status alone.
__attribute__((visibility("default"))) void FakeArrive(const uint8_t* packet, uint32_t length,
                                                       int32_t status) {
    std::lock_guard<std::mutex> lock(fake().mutex);
    fake().arrivals.push_back({std::vector<uint8_t>(packet, packet + length), status});
    fake().changed.notify_all();
}

// What every later ZVSend returns (after it has recorded the packet).
__attribute__((visibility("default"))) void FakeSetSendStatus(int32_t status) {
    std::lock_guard<std::mutex> lock(fake().mutex);
    fake().sendStatus = status;
}

// Waits until at least count packets were sent; returns how many were.
__attribute__((visibility("default"))) uint32_t FakeWaitSent(uint32_t count) {
    std::unique_lock<std::mutex> lock(fake().mutex);
    fake().changed.wait(lock, [count] { return fake().sent.size() >= count; });
    return static_cast<uint32_t>(fake().sent.size());
}

// Copies sent packet index into buffer; returns its length.
__attribute__((visibility("default"))) uint32_t FakeSentPacket(uint32_t index, uint8_t* buffer,
                                                               uint32_t capacity) {
    std::lock_guard<std::mutex> lock(fake().mutex);
    const std::vector<uint8_t>& packet = fake().sent.at(index);
    std::memcpy(buffer, packet.data(), packet.size() < capacity ? packet.size() : capacity);
    return static_cast<uint32_t>(packet.size());
}

}  // extern "C"
