// The seam between the router core and the way buffers leave this system
// and arrive from others. The core (local sockets, peer credentials, name
// rewriting, the spelling table, counters, status, log) hands whole BUFFER
// frames (frame.h) to a carrier and takes BUFFER payloads from it; it never
// knows which carrier runs. Two exist: DirectCarrier (one TLS link per peer,
// direct_carrier.h) and NatsCarrier (a NATS server or cluster in the middle,
// nats_carrier.h); makeCarrier picks the configured one.
//
// Contract, for every carrier:
// - Who sent a payload is established by the carrier, never read from the
//   payload: a peer's certificate and greeting (direct), the subject the
//   server's permissions let only that system publish on (nats).
// - A payload is handed to the sink only when its length is within
//   max_buffer + kBufferFrameExtra; longer ones are dropped unread and
//   counted oversized. The sink checks everything else (parseBufferFrame).
// - What a carrier cannot take or loses is counted (no_link, queue_full,
//   oversized, refused) and never altered: the transport's resends cover it.
// - Outside text (names, reasons from TLS or the server) is logged through
//   printable() only.
// - All calls come from the router's one thread; a carrier that has threads
//   of its own (the NATS client's) hands their work over through fd().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messaging/zvipcd/config.h"
#include "messaging/zvipcd/peer_table.h"
#include "messaging/zvipcd/router_counters.h"

namespace zv::zvipcd {

// What a carrier hands to the router core.
class CarrierSink {
  public:
    // A BUFFER payload from the peer of that index (peer_table.h), its
    // sending system authenticated by the carrier. Valid during the call.
    // True when it was taken (well formed, for this system); the sink
    // counts what it drops.
    virtual bool fromPeer(size_t peer, const uint8_t* payload, size_t length, int64_t nowMs) = 0;

  protected:
    ~CarrierSink() = default;
};

class Carrier {
  public:
    virtual ~Carrier() = default;

    // Loads the TLS material, opens sockets, begins connecting. False with
    // *error when it cannot work at all (a server down is no such failure).
    virtual bool start(std::string* error) = 0;

    // Watched by the router's loop for reading: readable when onReadable has
    // something to do.
    virtual int fd() const = 0;
    virtual void onReadable(int64_t nowMs) = 0;

    // When the carrier wants runDeadlines called next, -1 for never; called
    // after every turn of the loop as well.
    virtual int64_t nextDeadline(int64_t nowMs) const = 0;
    virtual void runDeadlines(int64_t nowMs) = 0;

    // Takes a whole BUFFER frame for the peer of that index. True when it is
    // on its way or waits for a way there; false when it was dropped (the
    // carrier counted why).
    virtual bool send(size_t peer, std::vector<uint8_t>&& frame, int64_t nowMs) = 0;

    // The end of the "system S ..." log line at start.
    virtual std::string startedText() const = 0;
    // Lines of the status answer: a "carrier" line, then one per peer.
    virtual std::string statusText(int64_t nowMs) const = 0;
};

// The carrier the configuration names. config, peers, counters and sink
// outlive it.
std::unique_ptr<Carrier> makeCarrier(const RouterConfig& config, PeerTable& peers,
                                     RouterCounters& counters, CarrierSink& sink);

}  // namespace zv::zvipcd
