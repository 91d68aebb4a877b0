#include "messaging/zvipcd/router.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "messaging/remote_route.h"
#include "messaging/zvipcd/log.h"

namespace zv::zvipcd {
namespace {

constexpr uint64_t kTagLocal = 1;
constexpr uint64_t kTagControl = 2;
constexpr uint64_t kTagListener = 3;
constexpr uint64_t kTagSignals = 4;
constexpr uint64_t kTagLink = 5;
constexpr uint64_t kTagControlClient = 6;

constexpr uint64_t tag(uint64_t kind, uint64_t serial) {
    return (kind << 56) | serial;
}

constexpr size_t kMaxControlClients = 256;
constexpr size_t kSpellingCapacity = 4096;
// Dropped counts are logged at most this often, once they have changed.
constexpr int64_t kDroppedLogMs = 1000;

bool addWatch(int epoll, int fd, uint64_t data) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = data;
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool openListener(const Endpoint& endpoint, messaging::UniqueFd* socket, std::string* error) {
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, endpoint.address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(endpoint.port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, endpoint.address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(endpoint.port);
        length = sizeof *v6;
    } else {
        *error = "listen address is not numeric";
        return false;
    }
    messaging::UniqueFd fd(
        ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int on = 1;
    if (!fd.valid() || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        (address.ss_family == AF_INET6 &&
         ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) ||
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd.get(), 64) != 0) {
        *error = "cannot listen on " + endpoint.address + " port " + std::to_string(endpoint.port) +
                 ": " + std::strerror(errno);
        return false;
    }
    *socket = std::move(fd);
    return true;
}

}  // namespace

int64_t monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

Router::Peer::Peer(const PeerConfig& peerConfig, const RouterConfig& config)
    : config(peerConfig), backoff(config.reconnectMinMs, config.reconnectMaxMs) {}

Router::Router(RouterConfig config)
    : config_(std::move(config)),
      ownSpellings_(kSpellingCapacity),
      peerSpellings_(kSpellingCapacity) {
    for (const PeerConfig& peer : config_.peers) {
        peers_.emplace_back(peer, config_);
    }
}

Router::~Router() = default;

bool Router::start(std::string* error) {
    tls_ = makeTlsContext(config_, error);
    if (!tls_) {
        return false;
    }
    if (!local_.open(config_.maxBuffer, error) || !openControlSocket(&control_, error) ||
        !openListener(config_.listen, &listener_, error)) {
        return false;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        *error = std::string("cannot block signals: ") + std::strerror(errno);
        return false;
    }
    signals_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!signals_.valid() || !epoll_.valid() ||
        !addWatch(epoll_.get(), local_.fd(), tag(kTagLocal, 0)) ||
        !addWatch(epoll_.get(), control_.get(), tag(kTagControl, 0)) ||
        !addWatch(epoll_.get(), listener_.get(), tag(kTagListener, 0)) ||
        !addWatch(epoll_.get(), signals_.get(), tag(kTagSignals, 0))) {
        *error = std::string("cannot set up the event loop: ") + std::strerror(errno);
        return false;
    }
    startedMs_ = monotonicMs();
    logLine("system " + config_.system + " listening on " + config_.listen.address + " port " +
            std::to_string(config_.listen.port) + ", " + std::to_string(peers_.size()) +
            " peer(s)");
    return true;
}

int Router::run() {
    epoll_event events[64];
    while (!stopping_) {
        const int64_t now = monotonicMs();
        const int64_t deadline = nextDeadline(now);
        const int timeout =
            deadline < 0 ? -1 : static_cast<int>(std::min<int64_t>(deadline - now, 60000));
        const int ready = ::epoll_wait(epoll_.get(), events, 64, std::max(timeout, -1));
        if (ready < 0 && errno != EINTR) {
            logLine(std::string("event loop failed: ") + std::strerror(errno));
            return 1;
        }
        const int64_t after = monotonicMs();
        for (int i = 0; i < ready; ++i) {
            dispatch(events[i].data.u64, events[i].events, after);
        }
        runDeadlines(monotonicMs());
        reapClosedLinks(monotonicMs());
        for (auto& [serial, entry] : links_) {
            watchLink(entry);
        }
    }
    logLine("stopping");
    return 0;
}

void Router::dispatch(uint64_t data, uint32_t /*events*/, int64_t nowMs) {
    const uint64_t kind = data >> 56;
    const uint64_t serial = data & ((uint64_t{1} << 56) - 1);
    switch (kind) {
        case kTagLocal:
            receiveLocal(nowMs);
            break;
        case kTagControl:
            acceptControl();
            break;
        case kTagListener:
            acceptLinks(nowMs);
            break;
        case kTagSignals: {
            signalfd_siginfo info{};
            while (::read(signals_.get(), &info, sizeof info) == sizeof info) {
                stopping_ = true;
            }
            break;
        }
        case kTagLink: {
            auto found = links_.find(serial);
            if (found != links_.end()) {
                pumpLink(*found->second.link, nowMs);
            }
            break;
        }
        case kTagControlClient:
            serveControl(serial);
            break;
        default:
            break;
    }
}

int64_t Router::nextDeadline(int64_t nowMs) const {
    int64_t next = -1;
    auto consider = [&next](int64_t at) {
        if (next < 0 || at < next) {
            next = at;
        }
    };
    for (const auto& [serial, entry] : links_) {
        const Link& link = *entry.link;
        if (link.state() == Link::State::kClosed) {
            consider(nowMs);
        } else if (!link.up()) {
            consider(link.createdMs() + kHandshakeTimeoutMs);
        } else {
            // No ping goes on a retired link, nor behind bytes still queued
            // (the socket's readiness wakes the loop for those).
            if (!link.retiring() && link.queuedBytes() == 0) {
                consider(link.lastSendMs() + config_.pingIntervalMs);
            }
            consider(link.lastReceiveMs() + config_.peerTimeoutMs);
        }
    }
    for (const Peer& peer : peers_) {
        if (peer.active == nullptr && peer.dialing == nullptr) {
            consider(peer.nextDialMs);
        }
    }
    if (!deliveries_.empty()) {
        consider(nextDeliveryMs_);
    }
    if (counters_.droppedTotal() != loggedDropped_ || counters_.refused != loggedRefused_) {
        consider(nextDroppedLogMs_);
    }
    return next < 0 ? -1 : std::max(next, nowMs);
}

void Router::runDeadlines(int64_t nowMs) {
    linkDeadlines(nowMs);
    for (size_t i = 0; i < peers_.size(); ++i) {
        Peer& peer = peers_[i];
        if (peer.active == nullptr && peer.dialing == nullptr && nowMs >= peer.nextDialMs) {
            dial(i, nowMs);
        }
    }
    if (!deliveries_.empty() && nowMs >= nextDeliveryMs_) {
        retryDeliveries(nowMs);
    }
    logDroppedIfChanged(nowMs);
}

void Router::logDroppedIfChanged(int64_t nowMs) {
    const uint64_t dropped = counters_.droppedTotal();
    if ((dropped == loggedDropped_ && counters_.refused == loggedRefused_) ||
        nowMs < nextDroppedLogMs_) {
        return;
    }
    loggedDropped_ = dropped;
    loggedRefused_ = counters_.refused;
    nextDroppedLogMs_ = nowMs + kDroppedLogMs;
    logLine("dropped " + droppedText(counters_) + " refused=" + std::to_string(counters_.refused));
}

void Router::acceptControl() {
    for (;;) {
        messaging::UniqueFd client(
            ::accept4(control_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client.valid()) {
            return;
        }
        uint32_t uid = 0;
        // Only this router's own user, and root, may see it.
        if (!peerUid(client.get(), &uid) || (uid != ::geteuid() && uid != 0) ||
            controlClients_.size() >= kMaxControlClients) {
            continue;
        }
        std::vector<std::string> names;
        for (const Peer& peer : peers_) {
            names.push_back(peer.config.name);
        }
        const std::string greeting = messaging::buildRouterGreeting(config_.system, names);
        if (::send(client.get(), greeting.data(), greeting.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(greeting.size())) {
            continue;
        }
        const uint64_t serial = ++nextControlSerial_;
        if (!addWatch(epoll_.get(), client.get(), tag(kTagControlClient, serial))) {
            continue;
        }
        controlClients_[serial].socket = std::move(client);
    }
}

void Router::serveControl(uint64_t serial) {
    auto found = controlClients_.find(serial);
    if (found == controlClients_.end()) {
        return;
    }
    char request[64];
    const ssize_t got = ::recv(found->second.socket.get(), request, sizeof request, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    const std::string_view text(request, got > 0 ? static_cast<size_t>(got) : 0);
    if (text == "status\n") {
        const std::string answer = statusText(monotonicMs());
        if (::send(found->second.socket.get(), answer.data(), answer.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(answer.size())) {
            return;
        }
    }
    // End of stream, an error, or anything but a status request: the client
    // goes (its descriptor leaves the epoll set as it closes).
    controlClients_.erase(found);
}

std::string Router::statusText(int64_t nowMs) const {
    std::string text = "system " + config_.system + " pid=" + std::to_string(::getpid()) +
                       " uid=" + std::to_string(::geteuid()) +
                       " uptime_ms=" + std::to_string(nowMs - startedMs_) + "\n";
    for (const Peer& peer : peers_) {
        const char* state = peer.active != nullptr    ? "up"
                            : peer.dialing != nullptr ? "connecting"
                                                      : "down";
        text += "peer " + peer.config.name + " state=" + state +
                " address=" + peer.config.endpoint.address +
                " port=" + std::to_string(peer.config.endpoint.port);
        if (peer.active != nullptr) {
            text += std::string(" link=") +
                    (peer.active->role() == Link::Role::kDialed ? "dialled" : "accepted") +
                    " up_ms=" + std::to_string(nowMs - peer.upSinceMs);
        }
        text += " connects=" + std::to_string(peer.connects) +
                " sent=" + std::to_string(peer.sent) +
                " received=" + std::to_string(peer.received) +
                " backlog=" + std::to_string(peer.backlog.size()) + "\n";
        if (peer.active == nullptr && !peer.lastFailure.empty()) {
            text += "peer " + peer.config.name + " last_failure=" + peer.lastFailure + "\n";
        }
    }
    text += "carried " + carriedText(counters_) + "\n";
    text += "dropped " + droppedText(counters_) + "\n";
    return text;
}

}  // namespace zv::zvipcd
