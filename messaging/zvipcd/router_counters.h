// What the router counts, and how the counts are written in the log and in
// the status answer.
#pragma once

#include <cstdint>
#include <string>

namespace zv::zvipcd {

struct RouterCounters {
    uint64_t localIn = 0;   // buffers taken from nodes of this system
    uint64_t localOut = 0;  // buffers handed to nodes of this system
    uint64_t netIn = 0;     // buffers received from other systems' routers
    uint64_t netOut = 0;    // buffers queued for other systems' routers
    uint64_t refused = 0;   // connections refused: authentication failed, or not a peer

    // Dropped:
    uint64_t malformed = 0;      // failed the frame or buffer checks
    uint64_t oversized = 0;      // over max_buffer (or the frame limit)
    uint64_t forged = 0;         // a local sender name other than the sending node
    uint64_t foreignUser = 0;    // a local datagram of another user
    uint64_t unknownSystem = 0;  // addressed to a system that is not a peer
    uint64_t misrouted = 0;      // a frame that names another system as its addressee's
    uint64_t noLink = 0;         // waited for a link that did not come, and the wait was full
    uint64_t queueFull = 0;      // a link or a node took no more in time
    uint64_t undeliverable = 0;  // no node of that name on this system

    uint64_t droppedTotal() const {
        return malformed + oversized + forged + foreignUser + unknownSystem + misrouted + noLink +
               queueFull + undeliverable;
    }
};

// "malformed=N oversized=N ..." for every dropped count.
std::string droppedText(const RouterCounters& counters);

// "local_in=N local_out=N net_in=N net_out=N refused=N".
std::string carriedText(const RouterCounters& counters);

}  // namespace zv::zvipcd
