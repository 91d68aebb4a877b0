// The NATS carrier: buffers between systems go through a NATS server or
// cluster (the C client, libnats), on the subjects of nats_subject.h. The
// router dials out only: to the configured servers, over TLS with its
// certificate (or a credentials file), verifying the server's against the
// CA file; no plaintext unless nats_tls off for a loopback test server.
//
// The client runs threads of its own: its message and connection callbacks
// only move the message, or a line for the log, into a bounded inbox under
// a lock and wake the router through an eventfd (fd()). Everything else,
// the subject and length checks included, runs on the router's thread in
// onReadable(). Publishing is the client's, which also buffers what is
// published while it reconnects (within kReconnectBufferBytes) and sends it
// once connected again.
#pragma once

#include <nats/nats.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "messaging/lock.h"
#include "messaging/unique_fd.h"
#include "messaging/zvipcd/backoff.h"
#include "messaging/zvipcd/carrier.h"

namespace zv::zvipcd {

class NatsCarrier final : public Carrier {
  public:
    NatsCarrier(const RouterConfig& config, PeerTable& peers, RouterCounters& counters,
                CarrierSink& sink);
    ~NatsCarrier() override;

    bool start(std::string* error) override;
    int fd() const override { return wake_.get(); }
    void onReadable(int64_t nowMs) override;
    int64_t nextDeadline(int64_t nowMs) const override;
    void runDeadlines(int64_t nowMs) override;
    bool send(size_t peer, std::vector<uint8_t>&& frame, int64_t nowMs) override;
    std::string startedText() const override;
    std::string statusText(int64_t nowMs) const override;

  private:
    // Messages received and not yet taken by the router, at most.
    static constexpr size_t kInboxBytes = 64u << 20;
    static constexpr size_t kInboxMessages = 8192;
    // What the client keeps of what is published while it reconnects.
    static constexpr int kReconnectBufferBytes = 8 << 20;
    // Log lines from the client's threads waiting for the router, at most.
    static constexpr size_t kPendingLines = 64;
    // Peers listed one by one in the status answer, at most.
    static constexpr size_t kStatusPeers = 256;

    struct MessageDeleter {
        void operator()(natsMsg* message) const { natsMsg_Destroy(message); }
    };
    using Message = std::unique_ptr<natsMsg, MessageDeleter>;

    struct PeerCounts {
        uint64_t sent = 0;
        uint64_t received = 0;
    };

    // The client's callbacks (its threads); closure is the carrier.
    static void onMessage(natsConnection* connection, natsSubscription* subscription,
                          natsMsg* message, void* closure);
    static void onConnected(natsConnection* connection, void* closure);
    static void onDisconnected(natsConnection* connection, void* closure);
    static void onReconnected(natsConnection* connection, void* closure);
    static void onClosed(natsConnection* connection, void* closure);
    static void onError(natsConnection* connection, natsSubscription* subscription,
                        natsStatus status, void* closure);
    static void onSubscriptionDone(void* closure);
    static int64_t reconnectDelay(natsConnection* connection, int attempts, void* closure);

    bool setOptions(std::string* error);
    bool setCredentials(std::string* error);
    // A new connection and subscription with the options set up.
    bool connect(std::string* error);
    void dropConnection();
    void take(Message message, int64_t nowMs);
    void pushLine(std::string line) ZV_EXCLUDES(lock_);
    void wake();
    // Waits (bounded) until the client has let go of this carrier.
    void waitForEnd(bool* flag) ZV_NO_THREAD_SAFETY_ANALYSIS;
    std::string connectedUrl() const;
    PeerCounts& counts(size_t peer);

    const RouterConfig& config_;
    PeerTable& peers_;
    RouterCounters& counters_;
    CarrierSink& sink_;
    const std::string ownLower_;
    messaging::UniqueFd wake_;

    natsOptions* options_ = nullptr;
    natsConnection* connection_ = nullptr;
    natsSubscription* subscription_ = nullptr;

    mutable messaging::Lock lock_;
    std::condition_variable_any ended_;  // closed_ or subscriptionDone_ set
    std::deque<Message> inbox_ ZV_GUARDED_BY(lock_);
    size_t inboxBytes_ ZV_GUARDED_BY(lock_) = 0;
    uint64_t inboxFull_ ZV_GUARDED_BY(lock_) = 0;
    uint64_t inboxOversized_ ZV_GUARDED_BY(lock_) = 0;
    std::deque<std::string> lines_ ZV_GUARDED_BY(lock_);
    std::string lastLine_ ZV_GUARDED_BY(lock_);
    bool closed_ ZV_GUARDED_BY(lock_) = false;
    bool subscriptionDone_ ZV_GUARDED_BY(lock_) = false;
    std::atomic<uint64_t> disconnects_{0};
    std::atomic<uint64_t> reconnects_{0};
    std::atomic<uint64_t> serverErrors_{0};

    bool ending_ = false;
    // After the client closed the connection for good: when to start over.
    int64_t restartAtMs_ = -1;
    Backoff restartBackoff_;
    uint64_t restarts_ = 0;

    std::vector<PeerCounts> peerCounts_;
    uint64_t published_ = 0;
    uint64_t publishFailed_ = 0;
    uint64_t received_ = 0;
    std::string lastFailure_;
};

}  // namespace zv::zvipcd
