// Request/reply round trips per second between two processes of one system:
// first a bare AF_UNIX datagram ping-pong, then the same exchange through two
// nodes of the messaging library (a request buffer out, a reply buffer back,
// each delivered to a node callback on the owner thread's message loop). The
// two figures come from the same run, with their ratio. Beside them the heap
// allocations per round trip of each process of the node path (the answering
// side builds its reply once, so what it counts is the library's and its
// buffers'; the bare processes allocate nothing per round).
//
//   messaging_round_trip_bench [ROUNDS] [PAYLOAD_BYTES]
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/alloc/malloc_counter.h"
#include "messaging/little_endian.h"
#include "messaging/wzvipc32.h"
#include "platform/message_queue.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace platform = zv::platform;
using zv::messaging::readU16Le;
using zv::messaging::readU32Le;
using zv::messaging::writeU16Le;
using zv::messaging::writeU32Le;

// Gets no reply: the caller has to send this kind last and must not wait for an answer to it.
constexpr uint16_t kQuitKind = 99;
// Answered like a request; the answering side notes its allocations so far.
constexpr uint16_t kMarkKind = 98;

// Puts the name in the abstract namespace: the first byte of sun_path stays 0 and the name goes in
// behind it, so no file appears and none has to be unlinked. The length covers exactly the family
// field, that zero byte and the name, because each byte within the length counts as part of the
// name; passing the full struct size would give a different, zero-padded name. A name must fit in
// sun_path less one byte.
sockaddr_un abstractAddress(const std::string& name, socklen_t* length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// A buffer in the IPC layer's layout with one item of `payload` bytes.
std::vector<uint8_t> buildBuffer(uint16_t kind, const std::string& sender,
                                 const std::string& addressee, size_t payload) {
    // Both lengths count the terminating zero. After the 32-byte header come the two names, a
    // four-byte table entry with the item's length, and the item. With a 4-character sender, an
    // 8-character addressee and 64 payload bytes, l1 is 5, l2 is 9, table is 46, data is 50 and
    // the buffer is 114 bytes long.
    const size_t l1 = sender.size() + 1;
    const size_t l2 = addressee.size() + 1;
    const size_t table = 32 + l1 + l2;
    const size_t data = table + 4;
    std::vector<uint8_t> b(data + payload, 0);
    writeU32Le(b.data(), static_cast<uint32_t>(b.size()));
    writeU16Le(b.data() + 4, 32);
    writeU16Le(b.data() + 6, kind);
    // Each name is given as a length and an offset from the buffer's start. These fields are 16
    // bits wide, so names and table must stay below 65536; the total size and the item's length
    // have 32 bits.
    writeU16Le(b.data() + 8, static_cast<uint16_t>(l1));
    writeU16Le(b.data() + 10, 32);
    writeU16Le(b.data() + 12, static_cast<uint16_t>(l2));
    writeU16Le(b.data() + 14, static_cast<uint16_t>(32 + l1));
    writeU16Le(b.data() + 22, 1);
    writeU16Le(b.data() + 24, static_cast<uint16_t>(table));
    writeU16Le(b.data() + 26, static_cast<uint16_t>(data));
    writeU32Le(b.data() + table, static_cast<uint32_t>(payload));
    // Copying l1 and l2 bytes includes the terminators. pongCallback relies on that when it makes
    // a string from the sender's address alone.
    std::memcpy(b.data() + 32, sender.c_str(), l1);
    std::memcpy(b.data() + 32 + l1, addressee.c_str(), l2);
    return b;
}

// Sends a fresh copy, so one vector can serve any number of rounds. The buffer is this function's
// to free only while EnqueueMessage has not accepted it: a result of 0 frees it here, otherwise it
// is not touched again.
bool enqueueCopy(const std::vector<uint8_t>& bytes) {
    void* buffer = AllocateMessage(static_cast<uint32_t>(bytes.size()));
    if (buffer == nullptr) {
        return false;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    if (EnqueueMessage(buffer) == 0) {
        FreeMessage(buffer);
        return false;
    }
    return true;
}

// --- the answering processes ------------------------------------------------------

int barePong(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    const sockaddr_un own = abstractAddress(name, &length);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&own), length) != 0) {
        return 1;
    }
    // startChild waits for this line, so it may come only after bind, when the caller's first
    // datagram has an address to reach. Standard output is a pipe here and would hold the line
    // back without the flush.
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
        sockaddr_un peer{};
        // recvfrom overwrites this with the actual address length, so it is set back to the full
        // size for each datagram.
        socklen_t peerLength = sizeof peer;
        const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&peer), &peerLength);
        // A failed receive (-1) ends the loop too. A request cannot be mistaken for the end, since
        // its header alone is 32 bytes.
        if (got <= 1) {
            return 0;  // a one-byte datagram ends the run
        }
        ::sendto(fd, buffer.data(), static_cast<size_t>(got), 0,
                 reinterpret_cast<const sockaddr*>(&peer), peerLength);
    }
}

std::string nodeName;
std::vector<uint8_t> reply;  // built for the first request, sent again after
// The counter as read when each mark arrives. The difference covers the answer to the first mark,
// the rounds between and the delivery of the second.
uint64_t marks[2] = {0, 0};
int marksSeen = 0;

// Reads what it needs, the kind and for the first request also the sender and item length, before
// it frees the buffer.
int32_t pongCallback(void*, void* buffer, uint32_t) {
    if (buffer == nullptr) {
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const uint16_t kind = readU16Le(bytes + 6);
    // The bound keeps the index inside marks; a further mark would be answered without being
    // noted.
    if (kind == kMarkKind && marksSeen < 2) {
        marks[marksSeen++] = malloc_counter_allocations();
    }
    // With 10 or more rounds the caller's warm-up sends a request before the first mark, so this
    // build stays out of the counted span.
    if (reply.empty()) {
        const std::string sender(reinterpret_cast<const char*>(bytes + readU16Le(bytes + 10)));
        const uint32_t payload = readU32Le(bytes + readU16Le(bytes + 24));
        reply = buildBuffer(1, nodeName, sender, payload);
    }
    FreeMessage(buffer);
    // Tests the copy of the kind, as the buffer is already freed. The quit message makes
    // getMessage in nodePong return something other than 1.
    if (kind == kQuitKind) {
        platform::postQuitMessage(0);
        return 0;
    }
    enqueueCopy(reply);
    return 0;
}

int nodePong(const std::string& name) {
    nodeName = name;
    if (CreateSvcNode(name.c_str(), nullptr, pongCallback) == 0) {
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    platform::Message message;
    while (platform::getMessage(&message) == 1) {
        platform::dispatchMessage(message);
    }
    DeleteSvcNode(name.c_str());
    // Read by answererAllocations, whose sscanf pattern has to match this text.
    std::printf("allocations %llu\n", static_cast<unsigned long long>(marks[1] - marks[0]));
    std::fflush(stdout);
    return 0;
}

// --- the calling process ------------------------------------------------------------

struct Child {
    // Also set back to -1 when the child started but did not say ready, so callers need to test
    // only this field.
    pid_t pid = -1;
    FILE* output = nullptr;
};

// Runs this same executable again with its standard output on a pipe, and returns once the child
// has said ready or failed to. The role and name become argv[1] and argv[2], which main checks
// before it reads any benchmark arguments.
Child startChild(const char* role, const std::string& name) {
    int pipeEnds[2];
    Child child;
    if (::pipe(pipeEnds) != 0) {
        return child;
    }
    // The exec gives the child a fresh process image, so it does not carry on with a copy of the
    // caller's nodes and counters. Exit code 127 is reached only when the exec fails.
    child.pid = ::fork();
    if (child.pid == 0) {
        ::dup2(pipeEnds[1], 1);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::execl("/proc/self/exe", "messaging_round_trip_bench", role, name.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    // The parent's write end is closed by now. While it stayed open, fgets would not see the end
    // of the pipe if the child died silently.
    child.output = ::fdopen(pipeEnds[0], "r");
    char line[64] = {};
    if (child.output == nullptr || std::fgets(line, sizeof line, child.output) == nullptr ||
        std::strcmp(line, "ready\n") != 0) {
        child.pid = -1;
    }
    return child;
}

// The answering side's allocations between the two marks (its last line).
long long answererAllocations(Child& child) {
    // Blocks until the child writes or closes the pipe, so the quit buffer must have been sent
    // before.
    char line[64] = {};
    unsigned long long count = 0;
    if (child.output == nullptr || std::fgets(line, sizeof line, child.output) == nullptr ||
        std::sscanf(line, "allocations %llu", &count) != 1) {
        return -1;
    }
    return static_cast<long long>(count);
}

// Call it only after the child was told to end, or waitpid blocks. A pid of -1 is skipped because
// waitpid would take it as any child.
void finish(Child& child) {
    if (child.output != nullptr) {
        std::fclose(child.output);
    }
    if (child.pid > 0) {
        ::waitpid(child.pid, nullptr, 0);
    }
}

double bareRoundTrips(int rounds, size_t payload) {
    const std::string pong = "wzvbench-bare-pong." + std::to_string(::getpid());
    const std::string ping = "wzvbench-bare-ping." + std::to_string(::getpid());
    Child child = startChild("--bare-pong", pong);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    socklen_t ownLength = 0, peerLength = 0;
    // The caller binds a name too: barePong answers to the address recvfrom reports, and an
    // unbound datagram socket has none.
    const sockaddr_un own = abstractAddress(ping, &ownLength);
    const sockaddr_un peer = abstractAddress(pong, &peerLength);
    if (child.pid < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&own), ownLength) != 0) {
        return 0;
    }
    // The same bytes as the node path's request: a header, two names, one item.
    std::vector<uint8_t> request = buildBuffer(0, ping, pong, payload);
    std::vector<uint8_t> reply(1 << 16);
    auto once = [&] {
        ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
                 peerLength);
        ::recv(fd, reply.data(), reply.size(), 0);
    };
    // Untimed warm-up of a tenth of the rounds, 2000 for the default 20000.
    for (int i = 0; i < rounds / 10; ++i) {
        once();
    }
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        once();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const char end = 'q';
    ::sendto(fd, &end, 1, 0, reinterpret_cast<const sockaddr*>(&peer), peerLength);
    ::close(fd);
    finish(child);
    return rounds / seconds;
}

int repliesSeen = 0;

struct NodeFigures {
    double roundTrips = 0;
    double callerAllocations = 0;  // per round trip
    // -1 when the answering process gave no count.
    double answererAllocations = 0;
};

int32_t pingCallback(void*, void* buffer, uint32_t) {
    if (buffer != nullptr) {
        ++repliesSeen;
        FreeMessage(buffer);
    }
    return 0;
}

NodeFigures nodeRoundTrips(int rounds, size_t payload) {
    NodeFigures figures;
    const std::string pong = "wzvbench-node-pong." + std::to_string(::getpid());
    const std::string ping = "wzvbench-node-ping." + std::to_string(::getpid());
    Child child = startChild("--node-pong", pong);
    if (child.pid < 0 || CreateSvcNode(ping.c_str(), nullptr, pingCallback) == 0) {
        return figures;
    }
    const std::vector<uint8_t> request = buildBuffer(0, ping, pong, payload);
    const std::vector<uint8_t> mark = buildBuffer(kMarkKind, ping, pong, payload);
    // Dispatches until the reply count has grown by one, since a message taken from the queue need
    // not be the one that delivers the reply.
    auto once = [&](const std::vector<uint8_t>& bytes) {
        const int awaited = repliesSeen + 1;
        enqueueCopy(bytes);
        platform::Message message;
        while (repliesSeen < awaited && platform::getMessage(&message) == 1) {
            platform::dispatchMessage(message);
        }
    };
    for (int i = 0; i < rounds / 10; ++i) {
        once(request);
    }
    // A mark is a whole round trip, so the answering process has read its counter before this
    // side's counter and clock start. The second mark follows after both have stopped.
    once(mark);
    const uint64_t allocationsBefore = malloc_counter_allocations();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        once(request);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t allocations = malloc_counter_allocations() - allocationsBefore;
    once(mark);
    enqueueCopy(buildBuffer(kQuitKind, ping, pong, 0));
    const long long answerer = answererAllocations(child);
    finish(child);
    DeleteSvcNode(ping.c_str());
    figures.roundTrips = rounds / seconds;
    figures.callerAllocations = static_cast<double>(allocations) / rounds;
    figures.answererAllocations = answerer < 0 ? -1 : static_cast<double>(answerer) / rounds;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--bare-pong") == 0) {
        return barePong(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "--node-pong") == 0) {
        return nodePong(argv[2]);
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    const size_t payload = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64;
    // atoi gives 0 for text that is no number, so that ends here as well. Past this point the
    // divisions by rounds are defined.
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: %s [ROUNDS] [PAYLOAD_BYTES]\n", argv[0]);
        return 2;
    }
    const double bare = bareRoundTrips(rounds, payload);
    const NodeFigures figures = nodeRoundTrips(rounds, payload);
    const double node = figures.roundTrips;
    std::printf("round trips between two processes, %d rounds, %zu-byte item\n", rounds, payload);
    std::printf("  bare AF_UNIX datagram ping-pong : %10.0f round trips/s (%.2f us each)\n", bare,
                bare > 0 ? 1e6 / bare : 0.0);
    std::printf("  two messaging library nodes     : %10.0f round trips/s (%.2f us each)\n", node,
                node > 0 ? 1e6 / node : 0.0);
    // Time is the inverse of rate, so the bare rate over the node rate is the node time over the
    // bare time: 50000 and 20000 round trips/s give 2.50.
    std::printf("  node path time / bare time      : %10.2f\n", node > 0 ? bare / node : 0.0);
    std::printf("  allocations per round trip      : %10.2f calling, %.2f answering process\n",
                figures.callerAllocations, figures.answererAllocations);
    return bare > 0 && node > 0 ? 0 : 1;
}
