/*
 * Connects to the router's control socket, reads its greeting, sends one status request and copies
 * the reply to standard output. The greeting has to be taken off the socket before the reply is
 * read, since the next message received is treated as the answer. Each failing step prints its own
 * message on standard error and returns 1.
 */
#include "messaging/zvipcd/status_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/remote_route.h"
#include "messaging/unique_fd.h"

namespace zv::zvipcd {
namespace {

constexpr int kAnswerWaitMs = 5000;
constexpr size_t kMaxAnswer = 1 << 20;

// One message from the socket, waiting at most kAnswerWaitMs.
bool receiveMessage(int fd, std::string* text) {
    pollfd watch{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&watch, 1, kAnswerWaitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready != 1) {
        return false;
    }
    // A sequenced-packet socket keeps message boundaries, so one recv takes one message; the
    // buffer must hold all of it, as the excess would be discarded.
    std::vector<char> buffer(kMaxAnswer);
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    // Zero means the router closed the connection, which poll also reports as ready.
    if (got <= 0) {
        return false;
    }
    text->assign(buffer.data(), static_cast<size_t>(got));
    return true;
}

}  // namespace

int printRouterStatus() {
    messaging::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    const messaging::NodeAddress address = messaging::routerAddress(messaging::kRouterControlName);
    if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.address),
                                 address.length) != 0) {
        std::fprintf(stderr, "zvipcd: no router runs on this system\n");
        return 1;
    }
    std::string greeting;
    std::string system;
    std::vector<std::string> peers;
    if (!receiveMessage(fd.get(), &greeting) ||
        !messaging::parseRouterGreeting(greeting, &system, &peers)) {
        std::fprintf(stderr, "zvipcd: the router did not answer (another user's router?)\n");
        return 1;
    }
    static const char kRequest[] = "status\n";
    std::string answer;
    // The request goes out without its terminating NUL, and MSG_NOSIGNAL makes a closed connection
    // a send error instead of a SIGPIPE.
    if (::send(fd.get(), kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) !=
            static_cast<ssize_t>(sizeof kRequest - 1) ||
        !receiveMessage(fd.get(), &answer)) {
        std::fprintf(stderr, "zvipcd: the router did not answer the status request\n");
        return 1;
    }
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    return 0;
}

}  // namespace zv::zvipcd
