// The router's configuration text, the NATS carrier's subjects and
// credentials, and the greeting the library reads from the router: parsed
// without crashing, and what is accepted is consistent.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "messaging/node_name.h"
#include "messaging/remote_route.h"
#include "messaging/zvipcd/config.h"
#include "messaging/zvipcd/nats_credentials.h"
#include "messaging/zvipcd/nats_subject.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

// The same bytes go to all five parsers in turn, each with its own outputs, so a refusal by one
// does not keep the rest from running.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zv::zvipcd::RouterConfig config;
    std::string error;
    if (zv::zvipcd::parseConfig(text, &config, &error)) {
        // A peer list may be empty only when any peer is admitted.
        check(!config.system.empty() && (!config.peers.empty() || config.anyPeer));
        check(config.peers.size() <= zv::zvipcd::kMaxPeers);
        for (size_t i = 0; i < config.peers.size(); ++i) {
            check(!zv::messaging::sameSystemName(config.peers[i].name, config.system));
            // Looking a peer up by name must give back its own index. A lookup returns one index,
            // so two entries with the same name cannot both pass: the one at 0 and the one at 2
            // would get the same answer.
            check(zv::zvipcd::findPeer(config, config.peers[i].name) == static_cast<int>(i));
            // Port 0 is tolerated only with the NATS carrier.
            check(config.carrier == zv::zvipcd::CarrierKind::kNats ||
                  config.peers[i].endpoint.port != 0);
        }
        check(config.reconnectMinMs <= config.reconnectMaxMs);
        if (config.carrier == zv::zvipcd::CarrierKind::kNats) {
            check(!config.natsUrls.empty() && config.listen.address.empty());
            check(zv::zvipcd::isSubjectToken(config.system));
            for (const zv::zvipcd::PeerConfig& peer : config.peers) {
                check(zv::zvipcd::isSubjectToken(peer.name) && peer.endpoint.address.empty());
            }
        } else {
            // Together with the first check, this means a router on another carrier must list at
            // least one peer.
            check(!config.anyPeer && config.natsUrls.empty());
        }
    } else {
        check(!error.empty());
    }
    std::string_view to;
    std::string_view from;
    if (zv::zvipcd::parseSubject(text, &to, &from)) {
        // Rebuilding from the two parts must give the exact input, so no accepted subject may lose
        // or normalise a byte.
        check(zv::zvipcd::subjectFor(to, from) == text);
    }
    std::string seed;
    if (zv::zvipcd::credentialsKind(text, &seed) == zv::zvipcd::CredentialsKind::kUserSeed) {
        check(seed.size() == 58);
    }
    std::string publicKey;
    if (zv::zvipcd::userPublicKey(text, &publicKey)) {
        check(publicKey.size() == 56 && publicKey[0] == 'U');
    }
    std::string system;
    std::vector<std::string> peers;
    if (zv::messaging::parseRouterGreeting(text, &system, &peers)) {
        // The greeting makes the same round trip, which also holds the order of the peers fixed.
        check(zv::messaging::buildRouterGreeting(system, peers) == text);
    }
    return 0;
}
