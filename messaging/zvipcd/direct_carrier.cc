// The direct carrier's links: dialling the peers, accepting them,
// authenticating, greeting, choosing one link per peer, and the frames that
// come in.
#include "messaging/zvipcd/direct_carrier.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "messaging/node_name.h"
#include "messaging/zvipcd/log.h"

namespace zv::zvipcd {
namespace {

// What the carrier's epoll set holds: the listener, and links by serial.
constexpr uint64_t kTagListener = 0;

// Both families share one storage, which is cleared first so that members not set here, such as
// the IPv6 scope, are zero. *length becomes the size of the family's own structure, which bind and
// connect are given. On false it is left as it was.
bool parseAddress(const Endpoint& endpoint, sockaddr_storage* address, socklen_t* length) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(address);
    *address = {};
    if (inet_pton(AF_INET, endpoint.address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(endpoint.port);
        *length = sizeof *v4;
        return true;
    }
    if (inet_pton(AF_INET6, endpoint.address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(endpoint.port);
        *length = sizeof *v6;
        return true;
    }
    return false;
}

// INET6_ADDRSTRLEN is enough for both families. An address of another family comes out as "? port
// 0".
std::string addressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "?";
    uint16_t port = 0;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    return std::string(text) + " port " + std::to_string(port);
}

// Turns off Nagle's algorithm, so that a small frame such as a ping is not held back until earlier
// data has been acknowledged. Failure costs only delay, so the result is ignored.
void noDelay(int fd) {
    const int on = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// *socket is assigned only on success; on a failure the local descriptor closes itself on return.
bool openListener(const Endpoint& endpoint, messaging::UniqueFd* socket, std::string* error) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!parseAddress(endpoint, &address, &length)) {
        *error = "listen address is not numeric";
        return false;
    }
    messaging::UniqueFd fd(
        ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // SO_REUSEADDR lets a restarted router bind although connections of the previous run are still
    // in TIME_WAIT. IPV6_V6ONLY keeps an IPv6 listener from taking IPv4 connections as well. The
    // chain of calls stops at the first failure.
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

DirectCarrier::Peer::Peer(const PeerConfig& peerConfig, const RouterConfig& config)
    : config(peerConfig), backoff(config.reconnectMinMs, config.reconnectMaxMs) {}

DirectCarrier::DirectCarrier(const RouterConfig& config, RouterCounters& counters,
                             CarrierSink& sink)
    : config_(config), counters_(counters), sink_(sink) {
    // peers_ keeps the order of config_.peers. An index found in one is used in the other, by
    // identifyAccepted for instance, and is also what send() and the sink work with.
    for (const PeerConfig& peer : config_.peers) {
        peers_.emplace_back(peer, config_);
    }
}

DirectCarrier::~DirectCarrier() = default;

// Opens the listener and the watch but dials nobody; the connections to the peers begin in
// runDeadlines.
bool DirectCarrier::start(std::string* error) {
    tls_ = makeTlsContext(config_, error);
    if (!tls_ || !openListener(config_.listen, &listener_, error)) {
        return false;
    }
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event event{};
    event.events = EPOLLIN;
    // Link serials travel in this same field, so no link may have the serial 0, or its events
    // would be taken for the listener's.
    event.data.u64 = kTagListener;
    if (!epoll_.valid() || ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_.get(), &event) != 0) {
        *error = std::string("cannot set up the link watch: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::string DirectCarrier::startedText() const {
    return "listening on " + config_.listen.address + " port " +
           std::to_string(config_.listen.port) + ", " + std::to_string(peers_.size()) + " peer(s)";
}

// The zero timeout means this never waits; waiting is the business of the router's loop. More than
// 64 ready sockets are no loss, because the set is level-triggered and stays readable for the next
// call.
void DirectCarrier::onReadable(int64_t nowMs) {
    epoll_event events[64];
    const int ready = ::epoll_wait(epoll_.get(), events, 64, 0);
    for (int i = 0; i < ready; ++i) {
        const uint64_t serial = events[i].data.u64;
        if (serial == kTagListener) {
            acceptLinks(nowMs);
            continue;
        }
        // Events carry a serial and not a pointer, so one for a link that is gone finds nothing
        // instead of reaching freed memory.
        auto found = links_.find(serial);
        if (found != links_.end()) {
            pumpLink(*found->second.link, nowMs);
        }
    }
}

// Has to mirror runDeadlines and linkDeadlines: a time missing here makes the action late, and a
// time in the past that they do not act on would keep the loop spinning. With a last send at 1000,
// a last receive at 3000, an interval of 5000 and a timeout of 15000, an idle link asks for the
// earlier of 6000 and 18000.
int64_t DirectCarrier::nextDeadline(int64_t nowMs) const {
    int64_t next = -1;
    auto consider = [&next](int64_t at) {
        if (next < 0 || at < next) {
            next = at;
        }
    };
    for (const auto& [serial, entry] : links_) {
        const Link& link = *entry.link;
        if (link.state() == Link::State::kClosed) {
            // A closed link still sits in links_ until reapClosedLinks runs, so that is wanted at
            // once.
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
        // A peer with a link or a dial under way has no dial time; its nextDialMs is stale and
        // would wake the loop for nothing.
        if (peer.active == nullptr && peer.dialing == nullptr) {
            consider(peer.nextDialMs);
        }
    }
    if (refusals_.nextFlushMs() >= 0) {
        consider(refusals_.nextFlushMs());
    }
    return next;
}

// Dialling comes before reaping so that a new link which addLink had to close at once is cleared
// in the same turn. The epoll interests are brought up to date last, because the steps before, and
// any send() since the last turn, can leave bytes waiting to be written.
void DirectCarrier::runDeadlines(int64_t nowMs) {
    linkDeadlines(nowMs);
    for (size_t i = 0; i < peers_.size(); ++i) {
        Peer& peer = peers_[i];
        if (peer.active == nullptr && peer.dialing == nullptr && nowMs >= peer.nextDialMs) {
            dial(i, nowMs);
        }
    }
    reapClosedLinks(nowMs);
    refusals_.flush(nowMs);
    for (auto& [serial, entry] : links_) {
        watchLink(entry);
    }
}

std::string DirectCarrier::statusText(int64_t nowMs) const {
    std::string text = "carrier direct listen=" + config_.listen.address +
                       " port=" + std::to_string(config_.listen.port) + "\n";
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
        // A failure is shown just while the peer has no link; linkUp clears the text.
        if (peer.active == nullptr && !peer.lastFailure.empty()) {
            text += "peer " + peer.config.name + " last_failure=" + peer.lastFailure + "\n";
        }
    }
    return text;
}

// The returned pointer is never null and stays valid until reapClosedLinks erases the entry. If
// the socket cannot be watched, the link comes back closed, so callers store it as usual and the
// reaping deals with it.
Link* DirectCarrier::addLink(std::unique_ptr<Link> link) {
    Link* raw = link.get();
    LinkEntry& entry = links_[raw->serial()];
    entry.link = std::move(link);
    if (raw->state() != Link::State::kClosed) {
        epoll_event event{};
        // EPOLLOUT is asked for only while the link wants to write; an idle socket is nearly
        // always writable and would wake the loop without end.
        event.events = EPOLLIN | (raw->wantsWrite() ? uint32_t{EPOLLOUT} : 0u);
        event.data.u64 = raw->serial();
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, raw->fd(), &event) == 0) {
            entry.events = event.events;
        } else {
            raw->close(std::string("cannot watch the socket: ") + std::strerror(errno));
        }
    }
    return raw;
}

// Calls the kernel only when the wanted events differ from those last set. After a failed change
// entry.events keeps the old value, so the next pass tries again. An entry with 0 events was never
// added to the set, and there is nothing to modify.
void DirectCarrier::watchLink(LinkEntry& entry) {
    Link& link = *entry.link;
    if (link.state() == Link::State::kClosed || entry.events == 0) {
        return;
    }
    const uint32_t wanted = EPOLLIN | (link.wantsWrite() ? uint32_t{EPOLLOUT} : 0u);
    if (wanted == entry.events) {
        return;
    }
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = link.serial();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, link.fd(), &event) == 0) {
        entry.events = wanted;
    }
}

void DirectCarrier::dial(size_t index, int64_t nowMs) {
    Peer& peer = peers_[index];
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!parseAddress(peer.config.endpoint, &address, &length)) {
        return;  // the configuration parser allows numeric addresses only
    }
    messaging::UniqueFd fd(
        ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // A failed socket leaves ssl null too, so the branch below covers both failures.
    Ssl ssl(fd.valid() ? SSL_new(tls_.get()) : nullptr);
    if (!ssl || !expectPeerName(ssl.get(), peer.config.name)) {
        peer.nextDialMs = nowMs + peer.backoff.next();
        peer.lastFailure = "cannot make a socket: " + takeTlsError(std::strerror(errno));
        return;
    }
    SSL_set_connect_state(ssl.get());
    noDelay(fd.get());
    // On a non-blocking socket EINPROGRESS is the normal answer, and the outcome shows up later
    // through epoll. Other errors are final for this attempt.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 &&
        errno != EINPROGRESS) {
        const std::string reason = std::string("connect: ") + std::strerror(errno);
        // Each failure draws a longer wait. The defaults give 250, 500, 1000 and so on up to
        // 16000, then 30000, since 16000 is above half the maximum.
        peer.nextDialMs = nowMs + peer.backoff.next();
        // Logged only when the reason changes; otherwise a peer that stays down would add a line
        // per attempt.
        if (reason != peer.lastFailure) {
            logLine("peer " + peer.config.name + " unreachable: " + reason);
        }
        peer.lastFailure = reason;
        return;
    }
    auto link = std::make_unique<Link>(
        std::move(fd), std::move(ssl), Link::Role::kDialed,
        peer.config.endpoint.address + " port " + std::to_string(peer.config.endpoint.port),
        config_.maxBuffer + kBufferFrameExtra, nowMs);
    // A dialled link belongs to its peer from the start. A negative peer() therefore marks an
    // accepted link not yet identified, which acceptLinks and reapClosedLinks rely on.
    link->setPeer(static_cast<int>(index));
    peer.dialing = addLink(std::move(link));
}

// Takes connections until accept4 has none left to give, so one wakeup can bring in several.
void DirectCarrier::acceptLinks(int64_t nowMs) {
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        messaging::UniqueFd fd(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&address),
                                         &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.valid()) {
            return;
        }
        // Counted afresh for each connection, so those accepted earlier in this loop are included,
        // as are refused ones not yet reaped. Above the limit, continue destroys fd and with it
        // the connection, before any TLS work is spent on it.
        size_t pending = 0;
        for (const auto& [serial, entry] : links_) {
            pending += entry.link->peer() < 0 ? 1 : 0;
        }
        if (pending >= kMaxPendingLinks) {
            ++counters_.refused;
            continue;
        }
        Ssl ssl(SSL_new(tls_.get()));
        if (!ssl) {
            continue;
        }
        SSL_set_accept_state(ssl.get());
        noDelay(fd.get());
        Link* link = addLink(std::make_unique<Link>(std::move(fd), std::move(ssl),
                                                    Link::Role::kAccepted, addressText(address),
                                                    config_.maxBuffer + kBufferFrameExtra, nowMs));
        // The first bytes of the handshake may be here already, so the link is run once without
        // waiting for an event.
        pumpLink(*link, nowMs);
    }
}

// Lets the link read and write, then compares its state with the one before to notice the moment
// the handshake completes. That moment occurs once per link, so the call to itself below goes one
// level deep: the inner call finds the link already open.
void DirectCarrier::pumpLink(Link& link, int64_t nowMs) {
    if (link.state() == Link::State::kClosed) {
        return;
    }
    const bool wasOpen = link.state() == Link::State::kOpen;
    // The reader's totals run over the life of the link, so the difference is what counts: 3
    // before and 5 after adds 2. Empty frames go into the oversized counter as well.
    const uint64_t oversized = link.reader().oversized() + link.reader().empty();
    link.pump([this, &link, nowMs](uint8_t type, const uint8_t* payload,
                                   size_t length) { onFrame(link, type, payload, length, nowMs); },
              nowMs);
    const uint64_t skipped = link.reader().oversized() + link.reader().empty() - oversized;
    counters_.oversized += skipped;
    if (!wasOpen && link.state() == Link::State::kOpen) {
        // Authenticated: both sides greet, then wait for the other's HELLO.
        if (link.role() == Link::Role::kAccepted) {
            identifyAccepted(link, nowMs);
        }
        // Asked again because identifyAccepted closes a link it cannot assign, and such a link
        // must not be greeted.
        if (link.state() == Link::State::kOpen) {
            appendHello(config_.system, link.output());
            link.flush(nowMs);
            // The peer's HELLO may have come with the handshake's last bytes.
            pumpLink(link, nowMs);
        }
    }
}

void DirectCarrier::identifyAccepted(Link& link, int64_t nowMs) {
    X509* certificate = SSL_get0_peer_certificate(link.ssl());
    const std::vector<size_t> named = peersNamedBy(certificate, config_.peers);
    // Exactly one match is needed, as the index found here decides whose buffers these are: with
    // two matches one peer's traffic could be credited to the other. The certificate pointer is
    // borrowed from the TLS session and must not be freed.
    if (named.size() != 1) {
        ++counters_.refused;
        const std::string why = named.empty()
                                    ? "its certificate names no configured peer"
                                    : "its certificate names more than one configured peer";
        refusals_.refused("refused connection from " + link.remote() + ": " + why, nowMs);
        link.close(why);
        return;
    }
    link.setPeer(static_cast<int>(named.front()));
}

void DirectCarrier::onFrame(Link& link, uint8_t type, const uint8_t* payload, size_t length,
                            int64_t nowMs) {
    // Must come before the cast below, which would turn a negative peer into a huge index. The
    // link object itself outlives a close() during the callback, since erasing is left to
    // reapClosedLinks.
    if (link.state() == Link::State::kClosed || link.peer() < 0) {
        return;
    }
    const size_t index = static_cast<size_t>(link.peer());
    // Until the greeting is accepted, a HELLO is the one frame allowed. Once the link is up,
    // another HELLO falls through to the default case and is counted malformed.
    if (!link.up()) {
        if (type == kFrameHello) {
            onHello(link, payload, length, nowMs);
        } else {
            ++counters_.refused;
            refusals_.refused("refused link with " + peers_[index].config.name + " (" +
                                  link.remote() + "): it sent a frame before its greeting",
                              nowMs);
            link.close("frame before the greeting");
        }
        return;
    }
    switch (type) {
        case kFrameBuffer:
            // Also on a link being retired: what was sent before its RETIRE
            // still counts.
            if (sink_.fromPeer(index, payload, length, nowMs)) {
                ++peers_[index].received;
            }
            break;
        case kFramePing:
            // No answer is due: each side sends pings of its own when it has been idle.
            break;
        case kFrameRetire: {
            // Set before retire() is called, which closes the link once both sides have retired
            // it.
            link.setPeerRetired();
            Peer& peer = peers_[index];
            if (peer.active == &link) {
                // The other side keeps another link that has not reached us
                // yet: until it does, frames wait in the backlog, and this
                // side does not dial at once (that would only add a link).
                peer.active = nullptr;
                peer.nextDialMs = nowMs + peer.backoff.next();
            }
            retire(link, nowMs);
            break;
        }
        default:
            ++counters_.malformed;
            break;
    }
}

// A link is given up in two steps so that frames under way are not lost: each side sends RETIRE as
// its last frame, and the link closes when both have done so. The side that decides first sends
// its RETIRE and keeps reading; when the peer's arrives, onFrame calls this again, the retiring
// flag prevents a second RETIRE, and the link closes. A link that is not open has nothing to
// finish and closes at once.
void DirectCarrier::retire(Link& link, int64_t nowMs) {
    if (link.state() != Link::State::kOpen) {
        link.close("not kept");
        return;
    }
    if (!link.retiring()) {
        appendRetire(link.output());
        link.setRetiring();
        link.flush(nowMs);
    }
    // The state is tested again because the flush may have closed the link.
    if (link.peerRetired() && link.state() == Link::State::kOpen) {
        link.close("retired by both sides");
    }
}

// The link's peer is already known, from the dialled address's entry or from the certificate; the
// greeting has to agree with it, ignoring case. The name is looked at only after parsing
// succeeded, and it goes through printable() because it is outside text on its way to the log.
void DirectCarrier::onHello(Link& link, const uint8_t* payload, size_t length, int64_t nowMs) {
    Peer& peer = peers_[static_cast<size_t>(link.peer())];
    Hello hello;
    const FrameFault fault = parseHello(payload, length, &hello);
    std::string why;
    if (fault != FrameFault::kNone) {
        why = std::string("its greeting is malformed (") + frameFaultText(fault) + ")";
    } else if (!messaging::sameSystemName(hello.system, peer.config.name)) {
        why = "it calls itself " + printable(hello.system);
    }
    if (!why.empty()) {
        ++counters_.refused;
        refusals_.refused(
            "refused link with " + peer.config.name + " (" + link.remote() + "): " + why, nowMs);
        link.close(why);
        return;
    }
    linkUp(link, nowMs);
}

void DirectCarrier::linkUp(Link& link, int64_t nowMs) {
    Peer& peer = peers_[static_cast<size_t>(link.peer())];
    link.setUp();
    if (link.peerRetired()) {
        retire(link, nowMs);
        return;
    }
    Link* replaced = nullptr;
    if (peer.active != nullptr) {
        // One link per peer. Two links begun by the same side: the newer
        // wins (the older is most likely dead). Begun by different sides: the
        // one begun by the system whose name sorts first wins, which both
        // routers decide alike. The loser is retired, not dropped.
        Link& existing = *peer.active;
        bool keepNew = true;
        if (existing.role() != link.role()) {
            // Say alpha and beta dial each other at once. Alpha sorts first and keeps the link it
            // dialled; beta does not and keeps the one it accepted, which is the same connection.
            // Were the two to decide differently, each could retire the link the other keeps.
            const bool weSortFirst = lowerCase(config_.system) < lowerCase(peer.config.name);
            keepNew = (link.role() == Link::Role::kDialed) == weSortFirst;
        }
        if (!keepNew) {
            // With the pointer cleared, the loser's close is not booked as a failed dial when it
            // is reaped.
            if (peer.dialing == &link) {
                peer.dialing = nullptr;
            }
            retire(link, nowMs);
            return;
        }
        replaced = &existing;
    }
    if (peer.dialing == &link) {
        peer.dialing = nullptr;
    }
    // active moves to the new link before the old one is retired, so the old one's close does not
    // pass for the peer going down. For a replacement upSinceMs stays and nothing is logged, as
    // the peer was never without a link; connects counts it all the same.
    peer.active = &link;
    peer.backoff.reset();
    peer.lastFailure.clear();
    ++peer.connects;
    if (replaced != nullptr) {
        retire(*replaced, nowMs);
    } else {
        peer.upSinceMs = nowMs;
        logLine("peer " + peer.config.name + " up (" +
                (link.role() == Link::Role::kDialed ? "dialled " : "accepted from ") +
                link.remote() + ")");
    }
    // Waiting frames go out oldest first, and ahead of anything sent from now on, since a later
    // send() appends behind them. They are gathered in the output buffer and flushed together.
    while (!peer.backlog.empty() && link.state() == Link::State::kOpen) {
        std::vector<uint8_t>& out = *link.output();
        out.insert(out.end(), peer.backlog.front().begin(), peer.backlog.front().end());
        peer.backlogBytes -= peer.backlog.front().size();
        peer.backlog.pop_front();
        ++peer.sent;
    }
    link.flush(nowMs);
}

bool DirectCarrier::send(size_t index, std::vector<uint8_t>&& frame, int64_t nowMs) {
    Peer& peer = peers_[index];
    // A closed link remains active until it is reaped; the state test sends frames of that
    // interval to the backlog instead of into a dead link.
    if (peer.active != nullptr && peer.active->state() == Link::State::kOpen) {
        Link& link = *peer.active;
        // Checked before the frame is added, so the queue can exceed the limit by one frame, and a
        // large frame is not refused merely for its size.
        if (link.queuedBytes() > kLinkQueueBytes) {
            ++counters_.queueFull;
            return false;
        }
        std::vector<uint8_t>& out = *link.output();
        if (out.empty()) {
            // With nothing queued the frame's memory is taken over, which spares copying what may
            // be many megabytes.
            out.swap(frame);
        } else {
            out.insert(out.end(), frame.begin(), frame.end());
        }
        ++peer.sent;
        link.flush(nowMs);
        return true;
    }
    // No link yet: the frame waits for one, within bounds; the oldest make
    // room (the transport resends what it misses).
    peer.backlogBytes += frame.size();
    peer.backlog.push_back(std::move(frame));
    while (peer.backlog.size() > kBacklogFrames || peer.backlogBytes > kBacklogBytes) {
        peer.backlogBytes -= peer.backlog.front().size();
        peer.backlog.pop_front();
        ++counters_.noLink;
    }
    return true;
}

// Closes links but erases none, so the loop's iterator stays valid; reapClosedLinks follows in the
// same turn.
void DirectCarrier::linkDeadlines(int64_t nowMs) {
    for (auto& [serial, entry] : links_) {
        Link& link = *entry.link;
        if (link.state() == Link::State::kClosed) {
            continue;
        }
        if (!link.up()) {
            // One limit, counted from the link's creation, covers the TCP connect, the TLS
            // handshake and the greeting together, so bytes that trickle in do not extend it.
            if (nowMs - link.createdMs() >= kHandshakeTimeoutMs) {
                link.close("no authenticated greeting in time");
            }
            continue;
        }
        // Applies to retiring links too; otherwise one whose peer never answers with RETIRE would
        // stay for good.
        if (nowMs - link.lastReceiveMs() >= config_.peerTimeoutMs) {
            link.close("silent for " + std::to_string(nowMs - link.lastReceiveMs()) + " ms");
            continue;
        }
        // Nothing may follow a RETIRE, and queued bytes will show life by themselves once they are
        // written. With a last send at 1000 and an interval of 5000 the ping is due at 6000.
        if (!link.retiring() && nowMs - link.lastSendMs() >= config_.pingIntervalMs &&
            link.queuedBytes() == 0) {
            appendPing(link.output());
            link.flush(nowMs);
        }
    }
}

// Links are erased here and not where they close, because close() is often called while functions
// further up still hold a reference to the link. The peer's active or dialing pointer must be
// cleared before the erase, or it would dangle. A link that is neither, such as a retired loser,
// goes without a log line or a new wait.
void DirectCarrier::reapClosedLinks(int64_t nowMs) {
    for (auto it = links_.begin(); it != links_.end();) {
        Link& link = *it->second.link;
        if (link.state() != Link::State::kClosed) {
            ++it;
            continue;
        }
        if (link.peer() < 0) {
            // Accepted and never authenticated.
            if (link.closedDuring() == Link::State::kHandshaking) {
                // Just closes during the handshake are counted here. A link refused for its
                // certificate was already open by then, and identifyAccepted has counted and
                // reported it.
                ++counters_.refused;
                refusals_.refused(
                    "refused connection from " + link.remote() + ": " + link.closeReason(), nowMs);
            }
        } else {
            Peer& peer = peers_[static_cast<size_t>(link.peer())];
            if (peer.active == &link) {
                peer.active = nullptr;
                peer.lastFailure = link.closeReason();
                // linkUp reset the backoff, so the first wait after losing a link that had come up
                // is normally the minimum.
                peer.nextDialMs = nowMs + peer.backoff.next();
                logLine("peer " + peer.config.name + " down: " + link.closeReason());
            } else if (peer.dialing == &link && peer.active != nullptr) {
                peer.dialing = nullptr;  // another link to the peer is up meanwhile
            } else if (peer.dialing == &link) {
                peer.dialing = nullptr;
                peer.nextDialMs = nowMs + peer.backoff.next();
                // A close while still connecting means that no TCP connection came about, logged
                // as unreachable; one at a later stage is logged as refused.
                const bool authFailed = link.closedDuring() != Link::State::kConnecting;
                const std::string reason = link.closeReason();
                if (authFailed) {
                    ++counters_.refused;
                }
                if (reason != peer.lastFailure) {
                    logLine("peer " + peer.config.name +
                            (authFailed ? " refused: " : " unreachable: ") + reason);
                }
                peer.lastFailure = reason;
            }
        }
        // Closing the descriptor took it out of the epoll set.
        it = links_.erase(it);
    }
}

}  // namespace zv::zvipcd
