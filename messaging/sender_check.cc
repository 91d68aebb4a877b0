#include "messaging/sender_check.h"

#include <unistd.h>

#include "messaging/node_name.h"

namespace zv::messaging {

SenderVerdict checkSource(bool haveCredentials, uint32_t uid, bool sourceIsNode) {
    if (!haveCredentials || uid != static_cast<uint32_t>(::geteuid())) {
        return SenderVerdict::kForeignUser;
    }
    return sourceIsNode ? SenderVerdict::kGenuine : SenderVerdict::kForged;
}

SenderVerdict checkSenderName(std::string_view sourceNode, std::string_view senderName,
                              std::string_view localSystem) {
    // ROUTER SEAM: buffers that the router (zvipcd) brings in from other
    // systems will come from the router's own node and carry senders of the
    // form SYSTEM::NODE that the router has authenticated; accepting those is
    // to be decided here, for that one source only. Until then the sender
    // name must resolve to the sending node itself.
    if (sourceNode == senderName) {
        return SenderVerdict::kGenuine;
    }
    const Route route = resolveName(senderName, localSystem);
    return route.kind == RouteKind::kLocal && route.node == sourceNode ? SenderVerdict::kGenuine
                                                                       : SenderVerdict::kForged;
}

}  // namespace zv::messaging
