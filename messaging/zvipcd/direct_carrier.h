// The direct carrier: one TLS link per configured peer (link.h, frame.h,
// tls_context.h). Each router listens and dials every peer; the links are
// authenticated both ways by certificate and HELLO, one per peer is kept by
// a tie-break both sides decide alike, the other retired without losing a
// frame (docs/router.md, "The link").
//
// It watches its listener and links in an epoll set of its own, whose
// descriptor is fd(): the router's loop sees it readable when a link or the
// listener is. Single-threaded, as the router is.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "messaging/unique_fd.h"
#include "messaging/zvipcd/backoff.h"
#include "messaging/zvipcd/carrier.h"
#include "messaging/zvipcd/link.h"
#include "messaging/zvipcd/refusal_log.h"
#include "messaging/zvipcd/tls_context.h"

namespace zv::zvipcd {

class DirectCarrier final : public Carrier {
  public:
    DirectCarrier(const RouterConfig& config, RouterCounters& counters, CarrierSink& sink);
    ~DirectCarrier() override;

    bool start(std::string* error) override;
    int fd() const override { return epoll_.get(); }
    void onReadable(int64_t nowMs) override;
    int64_t nextDeadline(int64_t nowMs) const override;
    void runDeadlines(int64_t nowMs) override;
    bool send(size_t peer, std::vector<uint8_t>&& frame, int64_t nowMs) override;
    std::string startedText() const override;
    std::string statusText(int64_t nowMs) const override;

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
        Peer(const PeerConfig& peerConfig, const RouterConfig& config);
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

    void dial(size_t peer, int64_t nowMs);
    void acceptLinks(int64_t nowMs);
    void pumpLink(Link& link, int64_t nowMs);
    void onFrame(Link& link, uint8_t type, const uint8_t* payload, size_t length, int64_t nowMs);
    void identifyAccepted(Link& link, int64_t nowMs);
    void onHello(Link& link, const uint8_t* payload, size_t length, int64_t nowMs);
    void linkUp(Link& link, int64_t nowMs);
    // Sends RETIRE on the link (once) and closes it when the other side has
    // retired it too; a link not yet open is simply closed.
    void retire(Link& link, int64_t nowMs);
    void reapClosedLinks(int64_t nowMs);
    void watchLink(LinkEntry& entry);
    Link* addLink(std::unique_ptr<Link> link);
    void linkDeadlines(int64_t nowMs);

    const RouterConfig& config_;
    RouterCounters& counters_;
    CarrierSink& sink_;
    SslContext tls_;
    messaging::UniqueFd listener_;
    messaging::UniqueFd epoll_;
    std::vector<Peer> peers_;
    std::unordered_map<uint64_t, LinkEntry> links_;  // by serial
    RefusalLog refusals_;                            // the refusal lines, bounded per interval
};

}  // namespace zv::zvipcd
