// Round trips per second between two processes: through two service nodes on
// the messaging library (a request answered by the partner's onRequest, waited
// for with sendSync), and through a bare AF_UNIX datagram socket pair with a
// payload of the same size. Prints both, side by side, and their ratio.
//
//   ipc_round_trip_bench [ROUND_TRIPS]      (default 20000, three rounds each)
//
// The program starts itself as the partner: "answer NAME" or "pong FD".
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ipc/messaging_binding.h"
#include "ipc/service_node.h"
#include "platform/module.h"
#include "platform/thread.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Must stay different from 4, the length that onRequest takes for the closing message, and at
// least 3, so that the initialiser in nodeRoundTrips fits.
constexpr size_t kPayload = 16;  // one data item

class EchoingNode : public zv::ipc::ServiceNode {
  public:
    using ServiceNode::ServiceNode;
    // Sends item 0 back unchanged. The return value depends on the length alone, not on the
    // content: a 16-byte item gives 1, the 4-byte closing item gives 0. The status set here is
    // what the caller's roundTrip checks.
    int onRequest(zv::ipc::IpcMessage& request) override {
        request.status = 0;
        request.addReplyItem(request.requestItemData(0), request.requestItemLength(0));
        return request.requestItemLength(0) == 4 ? 0 : 1;  // "quit" is 4 bytes
    }
};

// Announces itself only once the node is valid, because the parent sends its first request as soon
// as it has read something from this process. With an invalid node it exits silently, and the
// parent's read then returns 0.
int answer(const char* name) {
    EchoingNode node(name);
    if (!node.isValid()) {
        return 1;
    }
    std::printf("ready\n");
    // Stdout is a pipe here and so fully buffered. Without the flush the text would stay in this
    // process while run() waits for requests and the parent waits for the text.
    std::fflush(stdout);
    node.run();
    return 0;
}

int pong(int fd) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        // An error, an empty datagram or exactly the four bytes "quit" end the loop; the length is
        // tested first, so a longer datagram that begins with "quit" is still echoed.
        if (got <= 0 || (got == 4 && std::memcmp(buffer, "quit", 4) == 0)) {
            return 0;
        }
        if (send(fd, buffer, static_cast<size_t>(got), 0) != got) {
            return 1;
        }
    }
}

std::string self() {
    std::string path;
    zv::platform::executablePath(&path);
    return path;
}

// Runs this program again with `arguments` as its whole argv, so the first entry must be the
// program path. A negative stdoutFd leaves stdout shared with the parent. Returns the pid, or -1
// when the spawn fails; the caller has to reap the child.
pid_t spawnSelf(const std::vector<std::string>& arguments, int stdoutFd) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) {
        // The pointers refer to the strings in `arguments`, which outlive the spawn call. The cast
        // only satisfies the parameter type; posix_spawn does not write to them.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    }
    pid_t pid = -1;
    const std::string program = self();
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Converts to fractional seconds before dividing: 20000 trips in 0.5 s give 40000.
double perSecond(int count, Clock::duration elapsed) {
    return count / std::chrono::duration<double>(elapsed).count();
}

// Round trips through two nodes; 0 on failure.
double nodeRoundTrips(int count) {
    const std::string partner = "ipcbench-answer-" + std::to_string(zv::platform::processId());
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return 0;
    }
    const pid_t child = spawnSelf({self(), "answer", partner}, pipeFds[1]);
    // While this process held a write end, the read below would never see end of file if the
    // partner died before printing.
    close(pipeFds[1]);
    char ready[16] = {};
    const bool up = child > 0 && read(pipeFds[0], ready, sizeof ready - 1) > 0;
    close(pipeFds[0]);
    if (!up) {
        return 0;
    }
    zv::ipc::ServiceNode node(
        ("ipcbench-call-" + std::to_string(zv::platform::processId())).c_str());
    const uint8_t payload[kPayload] = {1, 2, 3};
    auto roundTrip = [&](const void* item, uint32_t length) {
        zv::ipc::IpcMessage request(1);
        request.setRemoteName(partner.c_str());
        request.addRequestItem(item, length);
        return node.sendSync(request) == 1 && request.status == 0;
    };
    bool ok = node.isValid();
    // A tenth of the count, so 20000 gives 2000 untimed trips and a count below 10 gives none. The
    // first failure clears `ok`, which also skips the timed loop.
    for (int i = 0; ok && i < count / 10; ++i) {  // warm-up
        ok = roundTrip(payload, kPayload);
    }
    const Clock::time_point start = Clock::now();
    for (int i = 0; ok && i < count; ++i) {
        ok = roundTrip(payload, kPayload);
    }
    const Clock::duration elapsed = Clock::now() - start;
    // Sent even after a failed trip, since the waitpid below blocks until the partner has left
    // run().
    roundTrip("quit", 4);
    waitpid(child, nullptr, 0);
    return ok ? perSecond(count, elapsed) : 0;
}

// Round trips of a datagram of the size a node's request buffer has.
double datagramRoundTrips(int count, size_t size) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0) {
        return 0;
    }
    // The descriptor number means the same in the child because the pair was created without
    // close-on-exec and is inherited.
    const pid_t child = spawnSelf({self(), "pong", std::to_string(pair[1])}, -1);
    close(pair[1]);
    if (child <= 0) {
        close(pair[0]);
        return 0;
    }
    // The fill can never equal "quit", so even a size of 4 would not end the partner early.
    std::vector<char> buffer(std::max<size_t>(size, 4), 'x');
    std::vector<char> back(65536);
    auto roundTrip = [&]() {
        return send(pair[0], buffer.data(), size, 0) == static_cast<ssize_t>(size) &&
               recv(pair[0], back.data(), back.size(), 0) == static_cast<ssize_t>(size);
    };
    bool ok = true;
    for (int i = 0; ok && i < count / 10; ++i) {
        ok = roundTrip();
    }
    const Clock::time_point start = Clock::now();
    for (int i = 0; ok && i < count; ++i) {
        ok = roundTrip();
    }
    const Clock::duration elapsed = Clock::now() - start;
    // Closing pair[0] would not be enough to end pong: the child inherited its own copy of that
    // end, so its recv would go on waiting.
    send(pair[0], "quit", 4, 0);
    close(pair[0]);
    waitpid(child, nullptr, 0);
    return ok ? perSecond(count, elapsed) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "answer") == 0) {
        return answer(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "pong") == 0) {
        return pong(std::atoi(argv[2]));
    }
    // Text that is not a number reads as 0 and is raised to 1, which keeps the count positive.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    if (zv::ipc::bindMessagingLibrary() == 0) {
        std::fprintf(stderr, "the messaging library cannot be bound\n");
        return 1;
    }
    // A request of one 16-byte item between two short names is about 80 bytes.
    const size_t requestSize = 32 + 2 * 24 + 4 + kPayload;
    std::printf("round trips between two processes, %d per round\n", count);
    std::printf("%-6s %16s %20s %8s\n", "round", "service nodes/s", "AF_UNIX datagram/s", "ratio");
    double bestNode = 0;
    double bestBare = 0;
    for (int round = 1; round <= 3; ++round) {
        const double node = nodeRoundTrips(count);
        const double bare = datagramRoundTrips(count, requestSize);
        // Both functions report failure as 0, so leaving here also keeps the ratio below from
        // dividing by zero.
        if (node <= 0 || bare <= 0) {
            std::fprintf(stderr, "a round failed\n");
            return 1;
        }
        bestNode = std::max(bestNode, node);
        bestBare = std::max(bestBare, bare);
        std::printf("%-6d %16.0f %20.0f %8.2f\n", round, node, bare, bare / node);
    }
    // The two bests may come from different rounds, so this ratio need not match that of a row
    // above.
    std::printf("best   %16.0f %20.0f %8.2f  (bare / nodes; aim: at most 2)\n", bestNode, bestBare,
                bestBare / bestNode);
    return 0;
}
