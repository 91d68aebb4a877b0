// router_bench_peer: the two ends of the router benchmark, each run inside
// its system's network namespace by router_bench.
//
//   server NODE PORT     registers NODE and answers every request (kind 0):
//                        with its items when its sequenceOrStatus is 1, else
//                        with none; and serves the same exchange on TCP PORT
//                        (u32 little-endian length, bytes; answered with the
//                        bytes when the first byte is 1, else with length 0).
//                        Says "ready".
//   client NODE TARGET ADDRESS PORT ROUNDS SIZE COUNT WINDOW
//                        measures, through the routers (to TARGET) and over
//                        TCP (to ADDRESS PORT), ROUNDS round trips of SIZE
//                        bytes and COUNT transfers of 32 KiB with WINDOW in
//                        flight; prints one "result ..." line per figure.
//   latency NODE TARGET ROUNDS SIZE
//                        ROUNDS round trips of SIZE bytes through the routers,
//                        one at a time, each timed and its echo checked byte
//                        for byte; prints "result latency p50=US p99=US
//                        max=US rounds=N mismatched=N".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "messaging/wzvipc32.h"
#include "platform/message_queue.h"
#include "tests/router/test_buffer.h"

namespace {

using namespace zv::routertest;
namespace platform = zv::platform;
using Clock = std::chrono::steady_clock;

// Item size of the throughput runs on both paths; main derives the megabytes carried from it.
constexpr size_t kBulk = 32 * 1024;

// Set by main before it creates the node, because the callbacks and sendNext use it as the sender.
std::string nodeName;
std::string target;

// Flushes each line, so a process waiting on a pipe for "ready" or a result sees it at once.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The buffer is freed here only when EnqueueMessage returns 0; after any other result it is left
// alone.
void enqueue(const TestBuffer& b) {
    const std::vector<uint8_t> bytes = buildBuffer(b);
    void* buffer = AllocateMessage(static_cast<uint32_t>(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    if (EnqueueMessage(buffer) == 0) {
        FreeMessage(buffer);
    }
}

int32_t serverCallback(void*, void* buffer, uint32_t) {
    if (buffer == nullptr) {
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // The buffer's first four bytes hold its total length, which readBuffer needs as its bound.
    // The request is parsed into its own object before the buffer is freed, as the reply is built
    // from it.
    uint32_t length;
    std::memcpy(&length, bytes, 4);
    const TestBuffer request = readBuffer(bytes, length);
    FreeMessage(buffer);
    // Replies go out as kind 1, so a reply that arrives here is not answered in turn.
    if (request.kind == 0) {
        TestBuffer reply;
        reply.kind = 1;
        // Carried back unchanged; clientCallback compares it with the number of its latest request
        // in latency mode.
        reply.correlationId = request.correlationId;
        reply.sender = nodeName;
        reply.addressee = request.sender;
        if (request.sequenceOrStatus == 1) {
            reply.items = request.items;
        }
        enqueue(reply);
    }
    return 0;
}

// A stream read may return less than was asked for, so it goes on until the full length is in. An
// error and the end of the stream both give false, even halfway through a message. A length of 0
// succeeds without reading, which the empty answers need.
bool readAll(int fd, uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::read(fd, data, length);
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Continues after partial writes, moving the pointer on by what was taken.
bool writeAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool sendMessage(int fd, const std::vector<uint8_t>& bytes) {
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    // Least significant byte first: a length of 32768 goes out as the bytes 00 80 00 00.
    uint8_t head[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                       static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    return writeAll(fd, head, 4) && writeAll(fd, bytes.data(), bytes.size());
}

bool receiveMessage(int fd, std::vector<uint8_t>* bytes) {
    uint8_t head[4];
    if (!readAll(fd, head, 4)) {
        return false;
    }
    // The top byte is widened to unsigned before the shift, because a value of 128 or more shifted
    // by 24 does not fit in an int.
    bytes->resize(head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24);
    return readAll(fd, bytes->data(), bytes->size());
}

void serveTcp(uint16_t port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 4);
    // Serves one connection at a time until receiveMessage reports its end; later ones wait in the
    // listen backlog.
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::vector<uint8_t> message;
        while (receiveMessage(fd, &message)) {
            // The emptiness test has to come first, as a message of length 0 has no first byte.
            if (!message.empty() && message[0] == 1) {
                sendMessage(fd, message);
            } else {
                sendMessage(fd, {});
            }
        }
        ::close(fd);
    }
}

// The client's side through the routers: requests sent from the node's own
// thread as replies come in.
struct Run {
    uint32_t total = 0;
    // Requests sent at the start. After that the callback sends one per reply, which keeps this
    // many in flight until the total is reached.
    uint32_t window = 1;
    // Travels twice, as sequenceOrStatus and as the item's first byte: 1 asks for the items back,
    // 0 for an empty reply.
    uint32_t echo = 1;
    size_t size = 0;
    // Doubles as the correlation id of the latest request, since sendNext numbers them from 1.
    uint32_t sent = 0;
    uint32_t answered = 0;
    Clock::time_point start;
    Clock::time_point end;
};
Run run;

// The latency mode: each reply's arrival time, and whether its echoed item
// was the one sent.
std::vector<double> roundTimes;
Clock::time_point roundStart;
uint32_t mismatched = 0;
// Switched on after the warm-up, so roundTimes holds measured rounds only. It works with a window
// of 1, because roundStart has room for a single request.
bool timing = false;

void sendNext() {
    TestBuffer b;
    b.kind = 0;
    b.sequenceOrStatus = run.echo;
    b.correlationId = ++run.sent;
    b.sender = nodeName;
    b.addressee = target;
    b.items.push_back(std::vector<uint8_t>(run.size, 0x5A));
    // Needs an item of at least one byte, as does the modulo below.
    b.items[0][0] = static_cast<uint8_t>(run.echo);
    if (timing) {
        // Makes successive items differ, so an earlier round's echo does not pass for this one;
        // request 300 writes 44, its low byte. Latency mode raises the size to at least 2, which
        // keeps this index off the echo mark at 0.
        b.items[0][1 % run.size] = static_cast<uint8_t>(run.sent);
        // Taken after the item is filled, so a round's time starts with the building and sending
        // of the buffer.
        roundStart = Clock::now();
    }
    enqueue(b);
}

int32_t clientCallback(void*, void* buffer, uint32_t) {
    if (buffer == nullptr) {
        return 0;
    }
    if (timing) {
        // The time is taken before the echo is parsed and compared, so the check does not count
        // towards the round.
        roundTimes.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - roundStart).count());
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        uint32_t length;
        std::memcpy(&length, bytes, 4);
        const TestBuffer reply = readBuffer(bytes, length);
        // Rebuilds the item that was sent. run.sent is still that request's number, because the
        // next one goes out further down.
        std::vector<uint8_t> expected(run.size, 0x5A);
        expected[0] = 1;
        expected[1 % run.size] = static_cast<uint8_t>(run.sent);
        if (reply.correlationId != run.sent || reply.items.size() != 1 ||
            reply.items[0] != expected) {
            ++mismatched;
        }
    }
    FreeMessage(buffer);
    ++run.answered;
    if (run.sent < run.total) {
        sendNext();
    }
    // The last replies send nothing new: with a total of 50 and a window of 8, replies 1 to 42
    // each send a request and 43 to 50 only count up to this test.
    if (run.answered == run.total) {
        run.end = Clock::now();
        platform::postQuitMessage(0);
    }
    return 0;
}

// Returns the seconds from just before the first request to the last reply, whose arrival
// clientCallback records. The total has to be at least 1, as only the last reply posts the quit
// message that ends the loop. The shared state is reset here, so the node must have nothing
// outstanding from an earlier run.
double throughRouters(uint32_t total, uint32_t window, uint32_t echo, size_t size) {
    run = Run{};
    run.total = total;
    run.window = window;
    run.echo = echo;
    run.size = size;
    run.start = Clock::now();
    for (uint32_t i = 0; i < window && run.sent < total; ++i) {
        sendNext();
    }
    platform::Message message;
    while (platform::getMessage(&message) == 1) {
        platform::dispatchMessage(message);
    }
    return std::chrono::duration<double>(run.end - run.start).count();
}

// Follows the same pattern as the routed run on one blocking connection: fill the window, then
// send one message for each answer. The item needs at least one byte for the echo mark.
double overTcp(int fd, uint32_t total, uint32_t window, uint32_t echo, size_t size) {
    std::vector<uint8_t> message(size, 0x5A);
    message[0] = static_cast<uint8_t>(echo);
    std::vector<uint8_t> answer;
    const Clock::time_point start = Clock::now();
    uint32_t sent = 0;
    for (uint32_t i = 0; i < window && sent < total; ++i, ++sent) {
        sendMessage(fd, message);
    }
    for (uint32_t answered = 0; answered < total; ++answered) {
        receiveMessage(fd, &answer);
        if (sent < total) {
            sendMessage(fd, message);
            ++sent;
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The ratio is routed over TCP, so its sense depends on the figure: for a time, above 1 means the
// routers are slower; for a rate, below 1 does.
void figure(const char* what, const char* unit, double routed, double tcp) {
    char line[256];
    std::snprintf(line, sizeof line, "result %s routers=%.1f tcp=%.1f %s ratio=%.2f", what, routed,
                  tcp, unit, routed / tcp);
    say(line);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "server") {
        nodeName = args[1];
        if (CreateSvcNode(nodeName.c_str(), nullptr, serverCallback) == 0) {
            say("taken");
            return 1;
        }
        // TCP gets a thread of its own, because this one has to keep dispatching the node's
        // messages.
        std::thread(serveTcp, static_cast<uint16_t>(std::stoi(args[2]))).detach();
        say("ready");
        platform::Message message;
        while (platform::getMessage(&message) == 1) {
            platform::dispatchMessage(message);
        }
        return 0;
    }
    if (args.size() == 9 && args[0] == "client") {
        nodeName = args[1];
        target = args[2];
        const uint32_t rounds = static_cast<uint32_t>(std::stoul(args[5]));
        const size_t size = std::stoul(args[6]);
        const uint32_t count = static_cast<uint32_t>(std::stoul(args[7]));
        const uint32_t window = static_cast<uint32_t>(std::stoul(args[8]));
        if (CreateSvcNode(nodeName.c_str(), nullptr, clientCallback) == 0) {
            say("taken");
            return 1;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Length and body are separate writes. Without TCP_NODELAY the body could be held until
        // the length is acknowledged, and the round trip would show that delay.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(args[4])));
        inet_pton(AF_INET, args[3].c_str(), &address.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            say("connect failed");
            return 1;
        }
        // Warm both paths up.
        throughRouters(50, 1, 1, size);
        overTcp(fd, 50, 1, 1, size);
        // Seconds per round turned into microseconds: 0.5 s for 2000 rounds is 250 us.
        const double routedRtt = throughRouters(rounds, 1, 1, size) / rounds * 1e6;
        const double tcpRtt = overTcp(fd, rounds, 1, 1, size) / rounds * 1e6;
        figure("round_trip", "us", routedRtt, tcpRtt);
        // 3200 transfers of 32 KiB are 100 MiB. The runs below pass 0 for echo, so the answers
        // come back empty and only one direction carries the data.
        const double megabytes = static_cast<double>(count) * kBulk / (1024.0 * 1024.0);
        const double routedRate = megabytes / throughRouters(count, window, 0, kBulk);
        const double tcpRate = megabytes / overTcp(fd, count, window, 0, kBulk);
        figure("throughput", "MiB/s", routedRate, tcpRate);
        ::close(fd);
        DeleteSvcNode(nodeName.c_str());
        return 0;
    }
    if (args.size() == 5 && args[0] == "latency") {
        nodeName = args[1];
        target = args[2];
        const uint32_t rounds = static_cast<uint32_t>(std::stoul(args[3]));
        const size_t size = std::max<size_t>(2, std::stoul(args[4]));
        if (CreateSvcNode(nodeName.c_str(), nullptr, clientCallback) == 0) {
            say("taken");
            return 1;
        }
        throughRouters(50, 1, 1, size);
        timing = true;
        throughRouters(rounds, 1, 1, size);
        std::sort(roundTimes.begin(), roundTimes.end());
        // Truncates fraction times count to an index and caps it at the last sample: with 2000
        // sorted times p50 is index 1000 and p99 index 1980. There must be at least one sample.
        auto at = [](double fraction) {
            return roundTimes[std::min(roundTimes.size() - 1,
                                       static_cast<size_t>(fraction * roundTimes.size()))];
        };
        char line[256];
        std::snprintf(line, sizeof line,
                      "result latency p50=%.0f p99=%.0f max=%.0f us rounds=%zu mismatched=%u",
                      at(0.50), at(0.99), roundTimes.back(), roundTimes.size(), mismatched);
        say(line);
        DeleteSvcNode(nodeName.c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: router_bench_peer server NODE PORT | client ... | latency ...\n");
    return 2;
}
