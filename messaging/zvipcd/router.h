// The router: one per system. It carries buffers between the nodes of this
// system and the routers of the peer systems its configuration names, by the
// carrier the configuration chooses (carrier.h; docs/router.md has the whole
// picture: names, frames, carriers, back-off, limits).
//
// One thread runs everything in run(): an epoll loop over the local datagram
// socket, the control socket and its clients, the carrier's descriptor and a
// signal descriptor (SIGTERM and SIGINT end the loop), with the nearest
// deadline of the carrier and of waiting deliveries as its time-out, so an
// idle router sleeps. Nothing here is thread-safe; nothing needs to be (the
// NATS carrier keeps its client's threads to itself).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "messaging/unique_fd.h"
#include "messaging/zvipcd/carrier.h"
#include "messaging/zvipcd/config.h"
#include "messaging/zvipcd/local_socket.h"
#include "messaging/zvipcd/peer_table.h"
#include "messaging/zvipcd/router_counters.h"
#include "messaging/zvipcd/spelling_table.h"

namespace zv::zvipcd {

class Router final : private CarrierSink {
  public:
    explicit Router(RouterConfig config);
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Takes the local names, starts the carrier (its TLS material, its
    // sockets or connections). False with *error when any of it fails.
    bool start(std::string* error);

    // Runs until SIGTERM or SIGINT. Returns the process exit status.
    int run();

  private:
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

    // router_local.cc: buffers from and to the nodes of this system.
    void receiveLocal(int64_t nowMs);
    void fromNode(const LocalDatagram& datagram, int64_t nowMs);
    bool fromPeer(size_t peer, const uint8_t* payload, size_t length, int64_t nowMs) override;
    void deliver(std::string_view node, std::vector<uint8_t>&& bytes, int64_t nowMs);
    void retryDeliveries(int64_t nowMs);

    const RouterConfig config_;
    PeerTable peers_;
    RouterCounters counters_;
    std::unique_ptr<Carrier> carrier_;
    LocalSocket local_;
    messaging::UniqueFd control_;
    messaging::UniqueFd signals_;
    messaging::UniqueFd epoll_;
    std::unordered_map<uint64_t, ControlClient> controlClients_;
    uint64_t nextControlSerial_ = 0;
    std::deque<Delivery> deliveries_;
    size_t deliveryBytes_ = 0;
    int64_t nextDeliveryMs_ = 0;
    SpellingTable ownSpellings_;   // how our nodes spelt the peers' systems
    SpellingTable peerSpellings_;  // how the peers' nodes spelt ours
    uint64_t loggedDropped_ = 0;
    uint64_t loggedRefused_ = 0;
    int64_t nextDroppedLogMs_ = 0;
    int64_t startedMs_ = 0;
    bool stopping_ = false;
};

// Milliseconds of the monotonic clock.
int64_t monotonicMs();

}  // namespace zv::zvipcd
