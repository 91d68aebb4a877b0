/*
 * Sets up the router's descriptors and runs its single-threaded event loop. start() must succeed
 * before run(), since it creates the epoll set that run() waits on. Each watched descriptor
 * carries a tag that dispatch() decodes to pick the handler; after each batch of events
 * runDeadlines() does the timed work, and nextDeadline() tells the loop how long it may sleep.
 * Control clients are kept by serial number: they get a greeting on connecting, then a status text
 * for each request.
 */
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
constexpr uint64_t kTagCarrier = 3;
constexpr uint64_t kTagSignals = 4;
constexpr uint64_t kTagControlClient = 6;

// The kind sits above bit 56 and the serial below it: tag(6, 5) is 0x0600000000000005, which
// dispatch() splits into 6 and 5 again.
constexpr uint64_t tag(uint64_t kind, uint64_t serial) {
    return (kind << 56) | serial;
}

constexpr size_t kMaxControlClients = 256;
constexpr size_t kSpellingCapacity = 4096;
// Dropped counts are logged at most this often, once they have changed.
constexpr int64_t kDroppedLogMs = 1000;

// Level-triggered, as EPOLLET is not set: a descriptor with input left over is reported again by
// the next wait, so a handler may stop early, as receiveLocal() does after its burst.
bool addWatch(int epoll, int fd, uint64_t data) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = data;
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

}  // namespace

int64_t monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// config_ is declared before peers_ and so is initialised first; peers_ must read the member,
// because the argument has been moved from.
Router::Router(RouterConfig config)
    : config_(std::move(config)),
      peers_(config_),
      ownSpellings_(kSpellingCapacity),
      peerSpellings_(kSpellingCapacity) {
    carrier_ = makeCarrier(config_, peers_, counters_, *this);
}

Router::~Router() = default;

bool Router::start(std::string* error) {
    // Blocked before any carrier starts threads of its own, which inherit
    // the mask: the signals then reach the loop's descriptor only.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        *error = std::string("cannot block signals: ") + std::strerror(errno);
        return false;
    }
    if (!local_.open(config_.maxBuffer, error) || !openControlSocket(&control_, error) ||
        !carrier_->start(error)) {
        return false;
    }
    signals_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!signals_.valid() || !epoll_.valid() ||
        !addWatch(epoll_.get(), local_.fd(), tag(kTagLocal, 0)) ||
        !addWatch(epoll_.get(), control_.get(), tag(kTagControl, 0)) ||
        !addWatch(epoll_.get(), carrier_->fd(), tag(kTagCarrier, 0)) ||
        !addWatch(epoll_.get(), signals_.get(), tag(kTagSignals, 0))) {
        *error = std::string("cannot set up the event loop: ") + std::strerror(errno);
        return false;
    }
    startedMs_ = monotonicMs();
    logLine("system " + config_.system + " " + carrier_->startedText());
    return true;
}

int Router::run() {
    epoll_event events[64];
    while (!stopping_) {
        const int64_t now = monotonicMs();
        const int64_t deadline = nextDeadline(now);
        // nextDeadline() never returns a time before now, so the difference is not negative. The
        // cap of 60000 keeps the cast to int in range; waking early merely goes round the loop
        // again.
        const int timeout =
            deadline < 0 ? -1 : static_cast<int>(std::min<int64_t>(deadline - now, 60000));
        const int ready = ::epoll_wait(epoll_.get(), events, 64, std::max(timeout, -1));
        // An interrupted wait leaves ready at -1, so no event is dispatched but the deadlines are
        // still served.
        if (ready < 0 && errno != EINTR) {
            logLine(std::string("event loop failed: ") + std::strerror(errno));
            return 1;
        }
        const int64_t after = monotonicMs();
        for (int i = 0; i < ready; ++i) {
            dispatch(events[i].data.u64, events[i].events, after);
        }
        // The clock is read again because handling the events may have taken long enough for
        // another deadline to pass.
        runDeadlines(monotonicMs());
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
        case kTagCarrier:
            carrier_->onReadable(nowMs);
            break;
        case kTagSignals: {
            signalfd_siginfo info{};
            // Drains every queued signal; the descriptor is non-blocking, so the read that finds
            // none left fails and ends the loop. run() sees stopping_ only after the rest of the
            // batch and the deadlines are done.
            while (::read(signals_.get(), &info, sizeof info) == sizeof info) {
                stopping_ = true;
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
    const int64_t carrier = carrier_->nextDeadline(nowMs);
    if (carrier >= 0) {
        consider(carrier);
    }
    if (!deliveries_.empty()) {
        consider(nextDeliveryMs_);
    }
    // A change not yet logged sets a deadline of its own, so the latest counts reach the log even
    // when no more traffic wakes the loop.
    if (counters_.droppedTotal() != loggedDropped_ || counters_.refused != loggedRefused_) {
        consider(nextDroppedLogMs_);
    }
    // An overdue deadline becomes nowMs, which gives a wait of zero; -1 is left to mean that there
    // is none.
    return next < 0 ? -1 : std::max(next, nowMs);
}

void Router::runDeadlines(int64_t nowMs) {
    carrier_->runDeadlines(nowMs);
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
    // After a line at 5000 the next comes at 6000 at the earliest; changes in between share that
    // line, which gives totals and not differences.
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
        const std::string greeting =
            messaging::buildRouterGreeting(config_.system, peers_.greetingNames());
        // MSG_NOSIGNAL makes a client that has already gone a failed send instead of a SIGPIPE,
        // which would end the process. A partly sent greeting counts as a failure too.
        if (::send(client.get(), greeting.data(), greeting.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(greeting.size())) {
            continue;
        }
        // A serial is used rather than the descriptor number, which the system hands out again
        // after a close: a tag can then never name a later client.
        const uint64_t serial = ++nextControlSerial_;
        if (!addWatch(epoll_.get(), client.get(), tag(kTagControlClient, serial))) {
            continue;
        }
        // Stored only once the watch is in place, so a failed addWatch() leaves no entry behind.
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
    // End of stream and errors give an empty text, which is no request and so leads to the erase
    // below.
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
    text += carrier_->statusText(nowMs);
    text += "carried " + carriedText(counters_) + "\n";
    text += "dropped " + droppedText(counters_) + "\n";
    return text;
}

}  // namespace zv::zvipcd
