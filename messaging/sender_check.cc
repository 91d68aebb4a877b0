#include "messaging/sender_check.h"

#include <unistd.h>

#include "messaging/node_name.h"

namespace zv::messaging {

SenderVerdict checkSource(bool haveCredentials, uint32_t uid, uint32_t ownerUid,
                          bool sourceIsNode) {
    if (!haveCredentials || uid != ownerUid) {
        return SenderVerdict::kForeignUser;
    }
    return sourceIsNode ? SenderVerdict::kGenuine : SenderVerdict::kForged;
}

SenderVerdict checkSource(bool haveCredentials, uint32_t uid, bool sourceIsNode) {
    return checkSource(haveCredentials, uid, static_cast<uint32_t>(::geteuid()), sourceIsNode);
}

SenderVerdict checkSenderName(const DatagramSource& source, std::string_view senderName,
                              std::string_view localSystem) {
    // ROUTER SEAM: buffers that the router (zvipcd) brings in from other
    // systems come from the router's own socket, which no node can hold, and
    // carry a sender of another system that the router has authenticated.
    // That source may name such senders, and nothing else; every other source
    // must be the node its sender name resolves to.
    const Route route = resolveName(senderName, localSystem);
    switch (source.kind) {
        case SourceKind::kRouter:
            return route.kind == RouteKind::kOtherSystem && isValidLocalNodeName(route.node)
                       ? SenderVerdict::kGenuine
                       : SenderVerdict::kForged;
        case SourceKind::kNode:
            return route.kind == RouteKind::kLocal && cachedNodeToken(route.node) == source.token
                       ? SenderVerdict::kGenuine
                       : SenderVerdict::kForged;
        case SourceKind::kOther:
            break;
    }
    return SenderVerdict::kForged;
}

}  // namespace zv::messaging
