// The router's configuration file.
//
// One setting per line, words separated by spaces or tabs; blank lines are
// ignored, and a word beginning with '#' starts a comment that runs to the
// end of its line. Paths hold no white space. Addresses are numeric IPv4 or
// IPv6 addresses (no name lookup: a router never depends on a resolver to
// know whom it trusts).
//
//   system NAME                this system's name (as its certificate names it)
//   carrier direct|nats        how buffers travel between systems (direct)
//   certificate PATH           this system's certificate chain (PEM)
//   key PATH                   its private key (PEM)
//   ca PATH                    the certificates that sign the peers' (PEM)
//   max_buffer BYTES           largest buffer carried (default 16 MiB)
//   reconnect_min_ms MS        first wait before dialling again (250)
//   reconnect_max_ms MS        longest wait before dialling again (30000)
//   ping_interval_ms MS        a link idle this long carries a ping (5000)
//   peer_timeout_ms MS         a link silent this long is closed (15000)
//
// carrier direct: one TLS link per peer.
//   listen ADDRESS PORT        where other systems' routers connect
//   peer NAME ADDRESS PORT     a system this router links to; one line each
// system, listen, certificate, key, ca and at least one peer are required.
//
// carrier nats: buffers go through a NATS server (or cluster).
//   nats_url URL               a server of the cluster, tls://HOST:PORT; one
//                              line each (HOST may be a name: the server's
//                              certificate must carry it)
//   nats_credentials PATH      a NATS credentials file (JWT and seed) or a
//                              user nkey seed, optional
//   nats_tls on|off            off only with nats:// URLs on a loopback
//                              address, for a test server (on)
//   peer NAME                  a system this router may reach; one line each
//   peer *                     any system the server lets it reach
// system, nats_url, at least one peer, and with TLS on ca and either
// certificate and key or nats_credentials are required; listen is not taken.
// System names are NATS subject tokens (letters, digits, '-', '_').
//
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
// Peers named in a configuration with carrier nats, at most.
inline constexpr size_t kMaxNatsPeers = 4096;
inline constexpr size_t kMaxNatsUrls = 32;
inline constexpr size_t kMaxConfigBytes = 1 << 20;
inline constexpr uint32_t kDefaultMaxBuffer = 16u << 20;

struct Endpoint {
    std::string address;  // numeric, as written
    uint16_t port = 0;
};

struct PeerConfig {
    std::string name;
    Endpoint endpoint;  // carrier direct only
};

enum class CarrierKind { kDirect, kNats };

struct RouterConfig {
    std::string system;
    CarrierKind carrier = CarrierKind::kDirect;
    Endpoint listen;  // carrier direct only
    std::string certificateFile;
    std::string keyFile;
    std::string caFile;
    std::vector<PeerConfig> peers;
    uint32_t maxBuffer = kDefaultMaxBuffer;
    uint32_t pingIntervalMs = 5000;
    uint32_t peerTimeoutMs = 15000;
    uint32_t reconnectMinMs = 250;
    uint32_t reconnectMaxMs = 30000;
    // carrier nats:
    std::vector<std::string> natsUrls;
    std::string natsCredentialsFile;
    bool natsTls = true;
    bool anyPeer = false;  // `peer *`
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

// A name that can stand as one token of a NATS subject: 1 to 255 ASCII
// letters, digits, '-' and '_'.
bool isSubjectToken(std::string_view name);

}  // namespace zv::zvipcd
