// The router's configuration file.
//
// One setting per line, words separated by spaces or tabs; blank lines and
// lines whose first word begins with '#' are ignored. Paths hold no white
// space. Addresses are numeric IPv4 or IPv6 addresses (no name lookup: a
// router never depends on a resolver to know whom it trusts).
//
//   system NAME                this system's name (as its certificate names it)
//   listen ADDRESS PORT        where other systems' routers connect
//   certificate PATH           this system's certificate chain (PEM)
//   key PATH                   its private key (PEM)
//   ca PATH                    the certificates that sign the peers' (PEM)
//   peer NAME ADDRESS PORT     a system this router links to; one line each
//   max_buffer BYTES           largest buffer carried (default 16 MiB)
//   ping_interval_ms MS        a link idle this long carries a ping (5000)
//   peer_timeout_ms MS         a link silent this long is closed (15000)
//   reconnect_min_ms MS        first wait before dialling again (250)
//   reconnect_max_ms MS        longest wait before dialling again (30000)
//
// system, listen, certificate, key, ca and at least one peer are required.
// Names follow the messaging library's rule for system names; peers are
// distinct from each other and from this system, compared without regard to
// ASCII case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::zvipcd {

inline constexpr size_t kMaxPeers = 200;
inline constexpr size_t kMaxConfigBytes = 1 << 20;
inline constexpr uint32_t kDefaultMaxBuffer = 16u << 20;

struct Endpoint {
    std::string address;  // numeric, as written
    uint16_t port = 0;
};

struct PeerConfig {
    std::string name;
    Endpoint endpoint;
};

struct RouterConfig {
    std::string system;
    Endpoint listen;
    std::string certificateFile;
    std::string keyFile;
    std::string caFile;
    std::vector<PeerConfig> peers;
    uint32_t maxBuffer = kDefaultMaxBuffer;
    uint32_t pingIntervalMs = 5000;
    uint32_t peerTimeoutMs = 15000;
    uint32_t reconnectMinMs = 250;
    uint32_t reconnectMaxMs = 30000;
};

// Parses the text of a configuration file. False with *error saying which
// line and what is wrong (the offending text is not repeated: it may be
// anything).
bool parseConfig(std::string_view text, RouterConfig* config, std::string* error);

// Reads and parses the file at path.
bool loadConfig(const std::string& path, RouterConfig* config, std::string* error);

// The index of the peer whose name is `system` without regard to ASCII case;
// -1 when there is none.
int findPeer(const RouterConfig& config, std::string_view system);

}  // namespace zv::zvipcd
