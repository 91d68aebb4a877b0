// The systems a router exchanges buffers with, each under a fixed index (the
// spelling tables and the carriers key on it). The configured peers come
// first, in their order. With `peer *` (carrier nats) a system met later
// whose name is a subject token (config.h) gets the next index, its name in
// lower case, until kMaxKnownPeers; an index never changes while the router
// runs. Not thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "messaging/zvipcd/config.h"

namespace zv::zvipcd {

inline constexpr size_t kMaxKnownPeers = kMaxNatsPeers;

class PeerTable {
  public:
    explicit PeerTable(const RouterConfig& config);

    size_t size() const { return names_.size(); }
    const std::string& name(size_t peer) const { return names_[peer]; }
    // Named in the configuration (else admitted by `peer *`).
    bool configured(size_t peer) const { return peer < configured_; }
    bool anyPeer() const { return anyPeer_; }

    // The index of `system`, without regard to ASCII case; -1 when it is no
    // peer. With `peer *` a system not met before is admitted when `admit`
    // holds, its name is a subject token and there is room.
    int find(std::string_view system, bool admit);
    int find(std::string_view system) const;

    // The names the library may address: the configured peers, and "*"
    // for any with `peer *`.
    std::vector<std::string> greetingNames() const;

  private:
    std::vector<std::string> names_;
    std::unordered_map<std::string, size_t> byLowerName_;
    size_t configured_ = 0;
    bool anyPeer_ = false;
};

std::string lowerCase(std::string_view name);

}  // namespace zv::zvipcd
