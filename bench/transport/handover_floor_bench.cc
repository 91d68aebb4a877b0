// handover_floor_bench: the floor of the transport's thread structure, with
// none of its logic. Two processes move a 64-byte packet back and forth the
// way a connection does, and each way is timed beside a bare AF_UNIX stream
// ping-pong between the same two processes in the same run:
//
//   stream     the bare baseline: one write and one read per direction on a
//              stream socket pair (as transport_bench measures it);
//   datagram   one datagram per direction between two path-bound datagram
//              sockets (credentials passed, as node sockets are made), one
//              thread per end waiting in epoll_wait: the cost of the socket
//              kind alone;
//   request    per direction a request datagram and its reply, still one
//              thread per end: the messaging library's two datagrams per
//              packet, no hand-over to a host thread;
//   handover   the design's structure: per end a host thread and a service
//              thread. The host sends a request datagram and waits on an
//              event; the partner's service thread, woken from epoll_wait,
//              receives it, copies the packet into a slot, sets its host's
//              event and sends the reply datagram; this end's service
//              thread receives the reply. The partner's host takes the
//              packet and sends it back the same way. Six wake-ups per round
//              trip where the bare ping-pong needs two.
//
// Nothing is checked beyond what keeps the bench honest (a datagram's kind),
// so the figures are what the structure costs by itself; the transport's
// round trip can come near them but not below. Waits sleep (no spinning).
//
//   handover_floor_bench [rounds=N] [request=BYTES] [reply=BYTES] [reply-first=1]
//                        [only=M] [raise=0] [wait-limit=MS]
//     request/reply: datagram sizes (defaults: what a 64-byte packet's data
//     request and its reply weigh on the wire); reply-first=1: the service
//     thread sends the reply before it wakes its host; only=M: the baseline
//     and mode M alone (1 datagram, 2 request, 3 handover), for counting
//     context switches or system calls of one mode; raise=0: the service
//     threads keep their host's priority (by default they are raised two
//     steps, as the transport's service thread is); wait-limit=MS: every
//     epoll_wait with that time limit, as a thread queue with a timer waits;
//     work=N: N rounds of a multiply loop per datagram a service thread
//     takes (about 3N instructions), to price the transport's own work.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/transport/bare_stream.h"
#include "bench/transport/bench_packets.h"
#include "platform/spin_wait.h"
#include "platform/sync.h"
#include "platform/thread.h"

using Clock = std::chrono::steady_clock;

namespace {

// Datagram kinds, in the first byte.
constexpr uint8_t kRequest = 1;
constexpr uint8_t kReply = 2;
constexpr uint8_t kStop = 3;
constexpr size_t kPacketOffset = 16;  // where the packet lies in a request
constexpr size_t kPacketLength = 64;
constexpr unsigned kWarmup = 200;

struct Options {
    unsigned rounds = 5000;
    size_t request = 124;
    size_t reply = 56;
    bool replyFirst = false;  // the service thread replies before it wakes its host
    bool raise = true;        // service threads two steps above their host, as in the transport
    int only = -1;            // one mode alone (with the baseline), for counting
};

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "handover_floor_bench: %s (%s)\n", why.c_str(), std::strerror(errno));
    std::exit(1);
}

uint64_t cpuMicroseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000u +
           static_cast<uint64_t>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// One end's datagram socket, bound to a path, and the partner's address.
struct End {
    int fd = -1;
    sockaddr_un peer{};
    socklen_t peerLength = 0;
    sockaddr_un self{};
    socklen_t selfLength = 0;
};

sockaddr_un pathAddress(const std::string& path, socklen_t* length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        die("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return address;
}

int boundDatagramSocket(const sockaddr_un& address, socklen_t length) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    const int buffer = 1 << 20;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
        die("datagram socket");
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        die("bind");
    return fd;
}

void sendTo(int fd, const sockaddr_un& to, socklen_t toLength, const uint8_t* data, size_t length,
            bool mayWait) {
    iovec part{const_cast<uint8_t*>(data), length};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_un*>(&to);
    message.msg_namelen = toLength;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    while (sendmsg(fd, &message, MSG_NOSIGNAL | (mayWait ? 0 : MSG_DONTWAIT)) < 0) {
        if (errno != EINTR)
            die("sendmsg");
    }
}

// The limit of each epoll_wait (-1: none); a thread queue with a timer (the
// node's tick) waits with one.
int g_waitLimitMs = -1;

// Work the service thread does per datagram received (loop rounds), to see
// what the transport's own instructions per hand-over cost on top of the floor.
unsigned g_workRounds = 0;

void doWork() {
    uint64_t x = 1;
    for (unsigned i = 0; i < g_workRounds; ++i) {
        x = x * 6364136223846793005u + i;
        asm volatile("" : "+r"(x));
    }
}

// Waits in epoll for the socket, then receives one datagram with its
// sender's address and credentials, as a node's service thread does.
size_t waitAndReceive(int epollFd, int fd, uint8_t* data, size_t capacity) {
    epoll_event event{};
    for (;;) {
        const int ready = epoll_wait(epollFd, &event, 1, g_waitLimitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            die("epoll_wait");
        if (ready == 0)
            continue;
        sockaddr_un source{};
        iovec part{data, capacity};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 4)];
        msghdr message{};
        message.msg_name = &source;
        message.msg_namelen = sizeof source;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(fd, &message, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0)
            die("recvmsg");
        return static_cast<size_t>(got);
    }
}

int watchedEpoll(int fd) {
    const int epollFd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;  // level-triggered, as the thread queue watches
    event.data.fd = fd;
    if (epollFd < 0 || epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0)
        die("epoll");
    return epollFd;
}

// The packet slot between an end's service thread and its host: the
// service thread stores and sets; the host takes, or resets and waits.
struct Slot {
    zv::platform::Event arrived;
    std::atomic<uint32_t> stored{0};
    uint32_t taken = 0;  // host only
    uint8_t packet[kPacketLength] = {};
};

void takePacket(Slot* slot, uint8_t* packet) {
    for (;;) {
        if (slot->stored.load(std::memory_order_acquire) != slot->taken) {
            std::memcpy(packet, slot->packet, kPacketLength);
            ++slot->taken;
            return;
        }
        slot->arrived.reset();
        if (slot->stored.load(std::memory_order_acquire) != slot->taken)
            continue;
        slot->arrived.wait();
    }
}

// The service thread of one end in the handover mode: a request's packet
// goes to the slot (and the host's event is set) before its reply is sent; a
// reply is taken and dropped. It ends on its host's stop datagram, which
// tells how many requests the host sent, once their replies are all in (so
// that none is left on the socket for the next mode).
void serve(const End& end, const Options& options, Slot* slot) {
    const int epollFd = watchedEpoll(end.fd);
    std::vector<uint8_t> datagram(65536);
    std::vector<uint8_t> reply(options.reply, 0);
    reply[0] = kReply;
    uint32_t replies = 0;
    bool stopping = false;
    uint32_t requestsSent = 0;
    while (!stopping || replies != requestsSent) {
        const size_t length = waitAndReceive(epollFd, end.fd, datagram.data(), datagram.size());
        doWork();
        if (datagram[0] == kStop && length >= 8) {
            stopping = true;
            std::memcpy(&requestsSent, datagram.data() + 4, sizeof requestsSent);
            continue;
        }
        if (datagram[0] == kReply)
            ++replies;
        if (datagram[0] != kRequest)
            continue;
        if (length < kPacketOffset + kPacketLength)
            continue;
        std::memcpy(slot->packet, datagram.data() + kPacketOffset, kPacketLength);
        slot->stored.fetch_add(1, std::memory_order_release);
        if (options.replyFirst)
            sendTo(end.fd, end.peer, end.peerLength, reply.data(), reply.size(), false);
        slot->arrived.set();
        if (!options.replyFirst)
            sendTo(end.fd, end.peer, end.peerLength, reply.data(), reply.size(), false);
    }
    close(epollFd);
}

std::vector<uint8_t> requestDatagram(const Options& options, const uint8_t* packet) {
    std::vector<uint8_t> request(std::max(options.request, kPacketOffset + kPacketLength), 0);
    request[0] = kRequest;
    std::memcpy(request.data() + kPacketOffset, packet, kPacketLength);
    return request;
}

// One end of a mode for `count` round trips; the caller (starting) times
// each round trip into samples.
void runDatagramEnd(const End& end, const Options& options, bool starting, bool replies,
                    unsigned count, std::vector<double>* samples) {
    const int epollFd = watchedEpoll(end.fd);
    std::vector<uint8_t> datagram(65536);
    const std::vector<uint8_t> packet = zv::bench::benchPacket(kPacketLength);
    std::vector<uint8_t> request = requestDatagram(options, packet.data());
    std::vector<uint8_t> reply(options.reply, 0);
    reply[0] = kReply;
    // Receives until a request has come (answering it when asked to), and,
    // with replies, until the reply to this end's own request has come too.
    auto receiveRound = [&](bool ownReplyDue) {
        bool requestSeen = false;
        bool replySeen = !ownReplyDue;
        while (!requestSeen || !replySeen) {
            waitAndReceive(epollFd, end.fd, datagram.data(), datagram.size());
            if (datagram[0] == kRequest) {
                requestSeen = true;
                if (replies)
                    sendTo(end.fd, end.peer, end.peerLength, reply.data(), reply.size(), false);
            } else if (datagram[0] == kReply) {
                replySeen = true;
            }
        }
    };
    for (unsigned i = 0; i < count; ++i) {
        if (starting) {
            const auto start = Clock::now();
            sendTo(end.fd, end.peer, end.peerLength, request.data(), request.size(), true);
            receiveRound(replies);
            if (i >= kWarmup)
                samples->push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        } else {
            receiveRound(false);
            sendTo(end.fd, end.peer, end.peerLength, request.data(), request.size(), true);
            if (replies) {
                // The reply to this request comes with (before) the next
                // request; the last one is taken here.
                if (i + 1 == count) {
                    bool replySeen = false;
                    while (!replySeen) {
                        waitAndReceive(epollFd, end.fd, datagram.data(), datagram.size());
                        replySeen = datagram[0] == kReply;
                    }
                }
            }
        }
    }
    close(epollFd);
}

void runHandoverEnd(const End& end, const Options& options, bool starting, unsigned count,
                    std::vector<double>* samples) {
    Slot slot;
    std::thread service([&] {
        if (options.raise)
            zv::platform::raiseToHighestNormalPriority();  // as the transport's service thread
        serve(end, options, &slot);
    });
    uint8_t packet[kPacketLength];
    const std::vector<uint8_t> first = zv::bench::benchPacket(kPacketLength);
    std::memcpy(packet, first.data(), kPacketLength);
    for (unsigned i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!starting)
            takePacket(&slot, packet);
        const std::vector<uint8_t> request = requestDatagram(options, packet);
        sendTo(end.fd, end.peer, end.peerLength, request.data(), request.size(), true);
        if (starting) {
            takePacket(&slot, packet);
            if (i >= kWarmup)
                samples->push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    if (zv::bench::benchPacketLength(packet) != kPacketLength)
        die("packet changed on the way");
    uint8_t stop[8] = {kStop};
    const uint32_t sent = count;
    std::memcpy(stop + 4, &sent, sizeof sent);
    sendTo(end.fd, end.self, end.selfLength, stop, sizeof stop, true);
    service.join();
}

// The bare baseline: the starting end writes a packet and reads it back.
void runStreamEnd(int stream, bool starting, unsigned count, std::vector<double>* samples) {
    const std::vector<uint8_t> packet = zv::bench::benchPacket(kPacketLength);
    std::vector<uint8_t> buffer(zv::bench::kMaxBenchPacket);
    zv::bench::FramedReader reader(stream);
    for (unsigned i = 0; i < count; ++i) {
        uint32_t length = 0;
        const auto start = Clock::now();
        if (starting) {
            if (!zv::bench::writeAll(stream, packet.data(), packet.size()) ||
                !reader.next(&buffer, &length))
                die("stream");
            if (i >= kWarmup)
                samples->push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        } else if (!reader.next(&buffer, &length) ||
                   !zv::bench::writeAll(stream, buffer.data(), length)) {
            die("stream");
        }
    }
}

enum class Mode { kStream, kDatagram, kRequest, kHandover };
constexpr Mode kModes[] = {Mode::kStream, Mode::kDatagram, Mode::kRequest, Mode::kHandover};

const char* modeName(Mode mode) {
    switch (mode) {
        case Mode::kStream:
            return "bare stream ping-pong";
        case Mode::kDatagram:
            return "one datagram per direction";
        case Mode::kRequest:
            return "request + reply datagrams, no host";
        case Mode::kHandover:
            return "design floor: host + service threads";
    }
    return "";
}

void runMode(Mode mode, const End& end, int stream, const Options& options, bool starting,
             std::vector<double>* samples) {
    const unsigned count = kWarmup + options.rounds;
    switch (mode) {
        case Mode::kStream:
            runStreamEnd(stream, starting, count, samples);
            break;
        case Mode::kDatagram:
            runDatagramEnd(end, options, starting, false, count, samples);
            break;
        case Mode::kRequest:
            runDatagramEnd(end, options, starting, true, count, samples);
            break;
        case Mode::kHandover:
            runHandoverEnd(end, options, starting, count, samples);
            break;
    }
}

struct Figures {
    double p50 = 0;
    double mean = 0;
    double cpu = 0;  // both processes, per round trip
};

Figures summarize(std::vector<double> samples, uint64_t cpuUs, unsigned count) {
    Figures figures;
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples)
        sum += s;
    figures.mean = sum / samples.size();
    figures.p50 = samples[samples.size() / 2];
    figures.cpu = double(cpuUs) / count;
    return figures;
}

void writeWord(int fd, uint64_t word) {
    if (write(fd, &word, sizeof word) != sizeof word)
        die("pipe");
}

uint64_t readWord(int fd) {
    uint64_t word = 0;
    if (read(fd, &word, sizeof word) != sizeof word)
        die("pipe");
    return word;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const size_t equals = word.find('=');
        const std::string key = word.substr(0, equals);
        const unsigned long number =
            equals == std::string::npos ? 0 : std::strtoul(word.c_str() + equals + 1, nullptr, 10);
        if (key == "rounds" && number > 0)
            options.rounds = static_cast<unsigned>(number);
        else if (key == "request" && number > 0 && number <= 65000)
            options.request = number;
        else if (key == "reply" && number > 0 && number <= 65000)
            options.reply = number;
        else if (key == "reply-first")
            options.replyFirst = number != 0;
        else if (key == "wait-limit" && number <= 1000000)
            g_waitLimitMs = static_cast<int>(number);
        else if (key == "work" && number <= 1000000)
            g_workRounds = static_cast<unsigned>(number);
        else if (key == "raise")
            options.raise = number != 0;
        else if (key == "only" && number < sizeof kModes / sizeof kModes[0])
            options.only = static_cast<int>(number);
        else {
            std::fprintf(stderr, "handover_floor_bench: unknown word %s\n", word.c_str());
            return 2;
        }
    }
    // Waits sleep: the floor of the hand-overs, not of spinning past them.
    zv::platform::setSpinBudgetForTesting(0);

    char directory[] = "/tmp/zvfloorXXXXXX";
    if (mkdtemp(directory) == nullptr)
        die("mkdtemp");
    End ends[2];
    for (int i = 0; i < 2; ++i) {
        const std::string path = std::string(directory) + (i == 0 ? "/a" : "/b");
        ends[i].self = pathAddress(path, &ends[i].selfLength);
        ends[i].fd = boundDatagramSocket(ends[i].self, ends[i].selfLength);
    }
    ends[0].peer = ends[1].self;
    ends[0].peerLength = ends[1].selfLength;
    ends[1].peer = ends[0].self;
    ends[1].peerLength = ends[0].selfLength;
    int streams[2];
    int toChild[2];
    int fromChild[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, streams) != 0 ||
        pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
        die("socketpair");

    const pid_t child = fork();
    if (child < 0)
        die("fork");
    if (child == 0) {
        close(ends[0].fd);
        close(streams[0]);
        close(toChild[1]);
        close(fromChild[0]);
        for (;;) {
            uint64_t mode = 0;
            if (read(toChild[0], &mode, sizeof mode) != sizeof mode)
                _exit(0);
            const uint64_t before = cpuMicroseconds();
            runMode(kModes[mode], ends[1], streams[1], options, false, nullptr);
            writeWord(fromChild[1], cpuMicroseconds() - before);
        }
    }
    close(ends[1].fd);
    close(streams[1]);
    close(toChild[0]);
    close(fromChild[1]);

    std::printf("handover floor: 64 B round trip, %u rounds, request %zu B, reply %zu B\n",
                options.rounds, options.request, options.reply);
    double bareP50 = 0;
    double bareCpu = 0;
    for (size_t m = 0; m < sizeof kModes / sizeof kModes[0]; ++m) {
        if (options.only >= 0 && m != 0 && static_cast<int>(m) != options.only)
            continue;
        std::vector<double> samples;
        samples.reserve(options.rounds);
        writeWord(toChild[1], m);
        const uint64_t before = cpuMicroseconds();
        runMode(kModes[m], ends[0], streams[0], options, true, &samples);
        const uint64_t cpu = cpuMicroseconds() - before + readWord(fromChild[0]);
        const Figures figures = summarize(samples, cpu, kWarmup + options.rounds);
        if (kModes[m] == Mode::kStream) {
            bareP50 = figures.p50;
            bareCpu = figures.cpu;
        }
        std::printf(
            "  %-38s p50 %7.1f us  mean %7.1f us  CPU %6.1f us   ratio p50 %.2f  CPU %.2f\n",
            modeName(kModes[m]), figures.p50, figures.mean, figures.cpu, figures.p50 / bareP50,
            figures.cpu / bareCpu);
    }
    close(toChild[1]);
    int status = 0;
    waitpid(child, &status, 0);
    for (const char* leaf : {"/a", "/b"})
        unlink((std::string(directory) + leaf).c_str());
    rmdir(directory);
    return 0;
}
