// The router: one per system. It carries buffers between the nodes of this
// system and the routers of the peer systems its configuration names, over
// one TLS link per peer (docs/router.md has the whole picture: names, frames,
// links, back-off, limits).
//
// One thread runs everything in run(): an epoll loop over the local datagram
// socket, the control socket and its clients, the TCP listener, the links and
// a signal descriptor (SIGTERM and SIGINT end the loop), with the nearest
// deadline of the links and peers as its time-out, so an idle router sleeps.
// Nothing here is thread-safe; nothing needs to be.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "messaging/unique_fd.h"
#include "messaging/zvipcd/backoff.h"
#include "messaging/zvipcd/config.h"
#include "messaging/zvipcd/link.h"
#include "messaging/zvipcd/local_socket.h"
#include "messaging/zvipcd/router_counters.h"
#include "messaging/zvipcd/spelling_table.h"
#include "messaging/zvipcd/tls_context.h"

namespace zv::zvipcd {

class Router {
  public:
    explicit Router(RouterConfig config);
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Loads the TLS material and takes the local names and the listening
    // address. False with *error when any of it fails.
    bool start(std::string* error);

    // Runs until SIGTERM or SIGINT. Returns the process exit status.
    int run();

  private:
    // A link must be authenticated and greeted within this time.
    static constexpr int64_t kHandshakeTimeoutMs = 10000;
    // Frames waiting for a peer's link, at most (the oldest go first).
    static constexpr size_t kBacklogFrames = 256;
    static constexpr size_t kBacklogBytes = 8u << 20;
    // Bytes queued on a link beyond one buffer, at most.
    static constexpr size_t kLinkQueueBytes = 16u << 20;
    // Links accepted and not yet authenticated, at most.
    static constexpr size_t kMaxPendingLinks = 64;

    struct Peer {
        explicit Peer(const PeerConfig& peerConfig, const RouterConfig& config);
        PeerConfig config;
        Backoff backoff;
        Link* active = nullptr;   // the link that is up, if any
        Link* dialing = nullptr;  // this side's attempt under way, if any
        int64_t nextDialMs = 0;
        int64_t upSinceMs = 0;
        std::deque<std::vector<uint8_t>> backlog;  // whole frames waiting for a link
        size_t backlogBytes = 0;
        uint64_t connects = 0;
        uint64_t sent = 0;
        uint64_t received = 0;
        std::string lastFailure;
    };

    struct LinkEntry {
        std::unique_ptr<Link> link;
        uint32_t events = 0;  // what epoll watches for it now
    };

    struct ControlClient {
        messaging::UniqueFd socket;
    };

    struct Delivery {  // a buffer for a node whose queue was full
        std::string node;
        std::vector<uint8_t> bytes;
        int64_t firstTryMs = 0;
    };

    // router.cc: the loop, deadlines, signals, the control socket.
    void dispatch(uint64_t tag, uint32_t events, int64_t nowMs);
    int64_t nextDeadline(int64_t nowMs) const;
    void runDeadlines(int64_t nowMs);
    void acceptControl();
    void serveControl(uint64_t serial);
    std::string statusText(int64_t nowMs) const;
    void logDroppedIfChanged(int64_t nowMs);

    // router_links.cc: dialling, accepting, handshakes, HELLO, frames.
    void dial(size_t peer, int64_t nowMs);
    void acceptLinks(int64_t nowMs);
    void pumpLink(Link& link, int64_t nowMs);
    void onFrame(Link& link, uint8_t type, const uint8_t* payload, size_t length, int64_t nowMs);
    void identifyAccepted(Link& link);
    void onHello(Link& link, const uint8_t* payload, size_t length, int64_t nowMs);
    void linkUp(Link& link, int64_t nowMs);
    // Sends RETIRE on the link (once) and closes it when the other side has
    // retired it too; a link not yet open is simply closed.
    void retire(Link& link, int64_t nowMs);
    void reapClosedLinks(int64_t nowMs);
    void watchLink(LinkEntry& entry);
    Link* addLink(std::unique_ptr<Link> link);
    bool queueFrame(Peer& peer, std::vector<uint8_t>&& frame, int64_t nowMs);
    void linkDeadlines(int64_t nowMs);

    // router_local.cc: buffers from and to the nodes of this system.
    void receiveLocal(int64_t nowMs);
    void fromNode(const LocalDatagram& datagram, int64_t nowMs);
    void fromPeer(Peer& peer, size_t peerIndex, const uint8_t* payload, size_t length,
                  int64_t nowMs);
    void deliver(std::string_view node, std::vector<uint8_t>&& bytes, int64_t nowMs);
    void retryDeliveries(int64_t nowMs);

    const RouterConfig config_;
    SslContext tls_;
    LocalSocket local_;
    messaging::UniqueFd control_;
    messaging::UniqueFd listener_;
    messaging::UniqueFd signals_;
    messaging::UniqueFd epoll_;
    std::vector<Peer> peers_;
    std::unordered_map<uint64_t, LinkEntry> links_;  // by serial
    std::unordered_map<uint64_t, ControlClient> controlClients_;
    uint64_t nextControlSerial_ = 0;
    std::deque<Delivery> deliveries_;
    size_t deliveryBytes_ = 0;
    int64_t nextDeliveryMs_ = 0;
    SpellingTable ownSpellings_;   // how our nodes spelt the peers' systems
    SpellingTable peerSpellings_;  // how the peers' nodes spelt ours
    RouterCounters counters_;
    uint64_t loggedDropped_ = 0;
    uint64_t loggedRefused_ = 0;
    int64_t nextDroppedLogMs_ = 0;
    int64_t startedMs_ = 0;
    bool stopping_ = false;
};

// Milliseconds of the monotonic clock.
int64_t monotonicMs();

}  // namespace zv::zvipcd
