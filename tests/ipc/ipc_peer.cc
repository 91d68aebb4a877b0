// A process with one service node on the real messaging library, for the
// IPC tests that run several processes.
//
//   ipc_peer answer NAME
//       registers NAME, prints "ready", then answers requests until one
//       carries the item "quit": status = sequence + 1000, reply items = the
//       request items in reverse order. Once its loop has ended it prints
//       "lost L at-once A" (the library's lostQueueFull and
//       lostQueueFullAtOnce) and exits 0.
//   ipc_peer call NAME PARTNER COUNT
//       registers NAME, sends COUNT requests to PARTNER with sendSync and
//       checks each reply, then an echo request, then "quit". Prints "ok"
//       and exits 0, or prints what went wrong and exits 1.
//   ipc_peer probe NAME
//       prints "exists=<nodeExists(NAME)> valid=<a node NAME registers>".
//   ipc_peer deaf NAME VICTIM
//       registers NAME and never reads its socket; sends VICTIM 30 requests
//       more than a datagram queue holds (net.unix.max_dgram_qlen), prints
//       "burst", then sends one more every 2 ms until its standard input ends.
//   ipc_peer hold NAME
//       answers as "answer" does, but holds each reply (as a user's prompt
//       would): prints "holding" when a request arrives and sends the reply
//       once a line comes on standard input.
//   ipc_peer call-one NAME PARTNER
//       prints "id N" (the correlation id its request will carry), sends one
//       request (sequence 1) with sendSync and prints "status S from R
//       strange K" (K: replies dropped as not from PARTNER).
//   ipc_peer spray NAME VICTIM FIRST COUNT STATUS...
//       sends VICTIM, from its node NAME, a reply for every correlation id
//       FIRST to FIRST+COUNT-1 and every STATUS (again while the library loses
//       it on a full queue), and prints "sprayed N" with the number sent.
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ipc/buffer_allocation.h"
#include "ipc/correlation_id.h"
#include "ipc/echo_message.h"
#include "ipc/message_buffer.h"
#include "ipc/messaging_binding.h"
#include "ipc/service_node.h"
#include "messaging/wzvipc32_counters.h"

namespace {

using zv::ipc::IpcMessage;

class AnsweringNode : public zv::ipc::ServiceNode {
  public:
    using ServiceNode::ServiceNode;

    int onRequest(IpcMessage& request) override {
        request.status = static_cast<int32_t>(request.sequence + 1000);
        bool quit = false;
        for (uint32_t i = request.requestCount(); i-- > 0;) {
            request.addReplyItem(request.requestItemData(i), request.requestItemLength(i));
            quit = quit || (request.requestItemLength(i) == 4 &&
                            std::memcmp(request.requestItemData(i), "quit", 4) == 0);
        }
        return quit ? 0 : 1;
    }
};

// Waits for a line on standard input before each reply.
class HoldingNode : public AnsweringNode {
  public:
    using AnsweringNode::AnsweringNode;

    int onRequest(IpcMessage& request) override {
        std::printf("holding\n");
        std::fflush(stdout);
        char line[64];
        if (std::fgets(line, sizeof line, stdin) == nullptr) {
            return 0;
        }
        return AnsweringNode::onRequest(request);
    }
};

template <typename Node>
int answer(const char* name) {
    Node node(name);
    if (!node.isValid()) {
        std::printf("not registered\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    node.run();
    WzvCounters counters{};
    WzvGetCounters(&counters, sizeof counters);
    std::printf("lost %llu at-once %llu\n", static_cast<unsigned long long>(counters.lostQueueFull),
                static_cast<unsigned long long>(counters.lostQueueFullAtOnce));
    return 0;
}

bool fail(const std::string& what) {
    std::printf("%s\n", what.c_str());
    return false;
}

bool exchange(zv::ipc::ServiceNode& node, const char* partner, uint32_t sequence) {
    IpcMessage request(sequence);
    request.setRemoteName(partner);
    const std::string text = "item-" + std::to_string(sequence);
    request.addRequestItem(text.data(), static_cast<uint32_t>(text.size()));
    request.addRequestItem(&sequence, 4);
    request.addRequestItem(nullptr, 0);
    if (node.sendSync(request) != 1) {
        return fail("sendSync ended by quit");
    }
    if (request.status != static_cast<int32_t>(sequence + 1000)) {
        return fail("request " + std::to_string(sequence) + ": status " +
                    std::to_string(request.status));
    }
    if (request.replyCount() != 3 || request.replyItemLength(0) != 0 ||
        request.replyItemLength(1) != 4 ||
        std::memcmp(request.replyItemData(1), &sequence, 4) != 0 ||
        request.replyItemLength(2) != text.size() ||
        std::memcmp(request.replyItemData(2), text.data(), text.size()) != 0) {
        return fail("request " + std::to_string(sequence) + ": wrong reply items");
    }
    if (std::strcmp(request.remoteName(), partner) != 0) {
        return fail(std::string("reply from ") + request.remoteName());
    }
    return true;
}

int call(const char* name, const char* partner, int count) {
    zv::ipc::ServiceNode node(name);
    if (!node.isValid()) {
        std::printf("not registered\n");
        return 1;
    }
    for (int i = 1; i <= count; ++i) {
        if (!exchange(node, partner, static_cast<uint32_t>(i))) {
            return 1;
        }
    }
    zv::ipc::EchoMessage echo(240000);
    echo.setRemoteName(partner);
    if (node.sendSync(echo) != 1 || echo.status != 0) {
        std::printf("echo: status %d\n", echo.status);
        return 1;
    }
    IpcMessage quit(0);
    quit.setRemoteName(partner);
    quit.addRequestItem("quit", 4);
    if (node.sendSync(quit) != 1 || quit.status != 1000) {
        std::printf("quit: status %d\n", quit.status);
        return 1;
    }
    std::printf("ok\n");
    return 0;
}

int callOne(const char* name, const char* partner) {
    zv::ipc::ServiceNode node(name);
    if (!node.isValid()) {
        std::printf("not registered\n");
        return 1;
    }
    // One thread, one node: the next id taken is this request's.
    std::printf("id %u\n", zv::ipc::peekNextCorrelationId());
    std::fflush(stdout);
    IpcMessage request(1);
    request.setRemoteName(partner);
    if (node.sendSync(request) != 1) {
        std::printf("sendSync ended by quit\n");
        return 1;
    }
    std::printf("status %d from %s strange %llu\n", request.status,
                request.remoteName() != nullptr ? request.remoteName() : "(none)",
                static_cast<unsigned long long>(node.strangeReplies()));
    return 0;
}

// A reply without items from `sender` to `victim`, laid out as the builders
// lay one out.
zv::ipc::MessageBufferPtr forgedReply(const std::string& sender, const std::string& victim,
                                      uint32_t correlationId, int32_t status) {
    using namespace zv::ipc;
    const uint32_t senderLength = static_cast<uint32_t>(sender.size() + 1);
    const uint32_t victimLength = static_cast<uint32_t>(victim.size() + 1);
    const uint32_t total = kBufferHeaderLength + senderLength + victimLength;
    MessageBufferPtr buffer(static_cast<uint8_t*>(allocateBuffer(total)));
    if (!buffer) {
        return buffer;
    }
    std::memset(buffer.get(), 0, total);
    BufferHeader header;
    header.totalLength = total;
    header.kind = MSG_REPLY;
    header.senderNameLength = static_cast<uint16_t>(senderLength);
    header.senderNameOffset = kBufferHeaderLength;
    header.addresseeNameLength = static_cast<uint16_t>(victimLength);
    header.addresseeNameOffset = static_cast<uint16_t>(kBufferHeaderLength + senderLength);
    header.sequenceOrStatus = static_cast<uint32_t>(status);
    header.lengthTableOffset = static_cast<uint16_t>(total);
    header.itemDataOffset = static_cast<uint16_t>(total);
    header.correlationId = correlationId;
    encodeHeader(header, buffer.get());
    std::memcpy(buffer.get() + header.senderNameOffset, sender.c_str(), senderLength);
    std::memcpy(buffer.get() + header.addresseeNameOffset, victim.c_str(), victimLength);
    return buffer;
}

int spray(const char* name, const char* victim, uint32_t first, uint32_t count,
          const std::vector<int32_t>& statuses) {
    zv::ipc::ServiceNode node(name);
    if (!node.isValid()) {
        std::printf("not registered\n");
        return 1;
    }
    auto enqueue =
        zv::ipc::boundEntryPoint<zv::ipc::EnqueueMessageFn>(zv::ipc::EntryPoint::kEnqueueMessage);
    // Replies never wait for room in the victim's queue: one that the
    // library lost on a full queue is sent again, as a persistent attacker
    // would.
    auto lostSoFar = [] {
        WzvCounters counters{};
        WzvGetCounters(&counters, sizeof counters);
        return counters.lostQueueFull;
    };
    unsigned long taken = 0;
    for (int32_t status : statuses) {
        for (uint32_t i = 0; i < count; ++i) {
            for (int attempt = 0; attempt < 100000; ++attempt) {
                zv::ipc::MessageBufferPtr reply = forgedReply(name, victim, first + i, status);
                const uint64_t lostBefore = lostSoFar();
                if (!reply || enqueue(reply.get()) == 0) {
                    break;  // refused: the victim has gone
                }
                reply.release();
                if (lostSoFar() == lostBefore) {
                    ++taken;
                    break;
                }
                sched_yield();
            }
        }
    }
    std::printf("sprayed %lu\n", taken);
    return 0;
}

// Requests straight to the library: the node's thread never dispatches, so
// its socket is never read and the victim's replies find its queue full.
int deaf(const char* name, const char* victim) {
    zv::ipc::ServiceNode node(name);
    if (!node.isValid()) {
        std::printf("not registered\n");
        return 1;
    }
    auto enqueue =
        zv::ipc::boundEntryPoint<zv::ipc::EnqueueMessageFn>(zv::ipc::EntryPoint::kEnqueueMessage);
    auto sendOne = [&](uint32_t sequence) {
        IpcMessage request(sequence);
        request.setLocalName(name);
        request.setRemoteName(victim);
        request.addRequestItem("deaf", 4);
        zv::ipc::MessageBufferPtr buffer = request.buildRequest();
        if (buffer && enqueue(buffer.get()) != 0) {
            buffer.release();
        }
    };
    uint32_t queueLength = 10;
    if (FILE* setting = std::fopen("/proc/sys/net/unix/max_dgram_qlen", "r")) {
        if (std::fscanf(setting, "%u", &queueLength) != 1) {
            queueLength = 10;
        }
        std::fclose(setting);
    }
    uint32_t sequence = 0;
    for (; sequence < queueLength + 30; ++sequence) {
        sendOne(sequence);
    }
    std::printf("burst\n");
    std::fflush(stdout);
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (poll(&input, 1, 2) == 0) {
        sendOne(sequence++);
    }
    return 0;
}

int probe(const char* name) {
    const int exists = zv::ipc::nodeExists(name);
    zv::ipc::ServiceNode node(name);
    std::printf("exists=%d valid=%d\n", exists != 0 ? 1 : 0, node.isValid() ? 1 : 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "answer" && argc == 3) {
        return answer<AnsweringNode>(argv[2]);
    }
    if (mode == "deaf" && argc == 4) {
        return deaf(argv[2], argv[3]);
    }
    if (mode == "hold" && argc == 3) {
        return answer<HoldingNode>(argv[2]);
    }
    if (mode == "call-one" && argc == 4) {
        return callOne(argv[2], argv[3]);
    }
    if (mode == "spray" && argc >= 7) {
        std::vector<int32_t> statuses;
        for (int i = 6; i < argc; ++i) {
            statuses.push_back(static_cast<int32_t>(std::strtol(argv[i], nullptr, 10)));
        }
        return spray(argv[2], argv[3], static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)),
                     static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)), statuses);
    }
    if (mode == "call" && argc == 5) {
        return call(argv[2], argv[3], std::atoi(argv[4]));
    }
    if (mode == "probe" && argc == 3) {
        return probe(argv[2]);
    }
    std::fprintf(stderr,
                 "usage: ipc_peer answer|hold NAME | call NAME PARTNER COUNT | probe NAME |\n"
                 "       call-one NAME PARTNER | spray NAME VICTIM FIRST COUNT STATUS...\n");
    return 2;
}
