// Fuzzes who a datagram's source address says sent it, and the sender-name
// check behind it: for any address bytes and length, sourceOfAddress reads
// nothing outside the address, a node source always carries a well-formed
// token of a path in this user's socket directory, and a sender name is
// taken from a node only when its NODE has exactly that token.
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messaging/node_name.h"
#include "messaging/node_socket.h"
#include "messaging/sender_check.h"
#include "messaging/socket_directory.h"

using namespace zv::messaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks a length around the address's size; the rest is
    // the address, laid after this user's directory half of the time so that
    // the interesting paths are reached.
    const socklen_t length = static_cast<socklen_t>(data[0] % (sizeof(sockaddr_un) + 8));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    size_t at = 0;
    if ((data[0] & 0x80) != 0) {
        const std::string prefix = socketDirectory() + "/";
        at = std::min(prefix.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, prefix.data(), at);
    }
    const size_t rest = std::min(size - 1, sizeof address.sun_path - at);
    std::memcpy(address.sun_path + at, data + 1, rest);
    const DatagramSource source = sourceOfAddress(address, length);
    if (source.kind == SourceKind::kNode) {
        if (source.token.size() != 32 ||
            source.token.view().find_first_not_of("0123456789abcdef") != std::string::npos) {
            std::abort();
        }
    } else if (!source.token.empty()) {
        std::abort();
    }
    // The sender name: the bytes after the address, at most 300.
    const std::string sender(reinterpret_cast<const char*>(data + 1 + rest),
                             std::min<size_t>(size - 1 - rest, 300));
    SenderVerdict verdict = checkSenderName(source, sender, "fuzzsys");
    // Half the time the sender is checked against the very socket its node
    // part would have: the genuine paths.
    if ((data[0] & 0x40) != 0) {
        const Route route = resolveName(sender, "fuzzsys");
        if (route.kind == RouteKind::kLocal) {
            const NodeAddress own = nodeAddress(route.node);
            const DatagramSource ownSource = sourceOfAddress(own.address, own.length);
            if (ownSource.kind != SourceKind::kNode ||
                checkSenderName(ownSource, sender, "fuzzsys") != SenderVerdict::kGenuine) {
                std::abort();
            }
        }
    }
    if (verdict == SenderVerdict::kGenuine && source.kind == SourceKind::kNode) {
        const Route route = resolveName(sender, "fuzzsys");
        if (route.kind != RouteKind::kLocal || nodeToken(route.node) != source.token) {
            std::abort();
        }
    }
    if (verdict == SenderVerdict::kGenuine && source.kind == SourceKind::kOther) {
        std::abort();
    }
    return 0;
}
