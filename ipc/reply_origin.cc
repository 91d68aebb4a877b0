/*
 * Decides whether two node names stand for the same node. Byte-equal names match at once, and two
 * differing plain names fail at once; only the remaining cases ask for the local system's name,
 * split both names and compare the parts.
 */
#include "ipc/reply_origin.h"

namespace zv::ipc {
namespace {

constexpr std::string_view kSeparator = "::";

// Folds only A to Z, independent of locale: "Host" equals "hOST", while other bytes must match
// exactly.
bool sameSystem(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        x = (x >= 'A' && x <= 'Z') ? static_cast<char>(x - 'A' + 'a') : x;
        y = (y >= 'A' && y <= 'Z') ? static_cast<char>(y - 'A' + 'a') : y;
        if (x != y) {
            return false;
        }
    }
    return true;
}

// A name split into its system part and its node.
struct NodeName {
    bool valid = false;  // "::NODE" and "SYSTEM::" name no node
    bool local = false;  // a node of this system
    std::string_view system;
    std::string_view node;
};

// Splits at the first separator, so "A::B::C" gives system "A" and node "B::C". The parts are
// views into `name`. With an empty `localSystem`, no qualified name counts as local.
NodeName split(std::string_view name, std::string_view localSystem) {
    NodeName parts;
    const size_t separator = name.find(kSeparator);
    if (separator == std::string_view::npos) {
        parts.local = true;
        parts.node = name;
    } else {
        parts.system = name.substr(0, separator);
        parts.node = name.substr(separator + kSeparator.size());
        parts.local = !localSystem.empty() && sameSystem(parts.system, localSystem);
    }
    parts.valid = !parts.node.empty() && (parts.local || !parts.system.empty());
    return parts;
}

}  // namespace

bool isReplyFromAddressee(std::string_view addressee, std::string_view sender,
                          LocalSystemSource localSystem) {
    if (addressee == sender) {
        return true;
    }
    if (addressee.find(kSeparator) == std::string_view::npos &&
        sender.find(kSeparator) == std::string_view::npos) {
        return false;
    }
    const std::string system = localSystem != nullptr ? localSystem() : std::string();
    const NodeName to = split(addressee, system);
    const NodeName from = split(sender, system);
    if (!to.valid || !from.valid || to.node != from.node || to.local != from.local) {
        return false;
    }
    // Local nodes need no system comparison, as one name may be plain, with an empty system part,
    // and the other qualified.
    return to.local || sameSystem(to.system, from.system);
}

}  // namespace zv::ipc
