/*
 * Keeps peer names in a vector whose positions are the indexes, with a map from lower-cased name
 * to position for look-ups; names are only appended, which keeps an index stable.
 */
#include "messaging/zvipcd/peer_table.h"

namespace zv::zvipcd {

std::string lowerCase(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

PeerTable::PeerTable(const RouterConfig& config) : anyPeer_(config.anyPeer) {
    for (const PeerConfig& peer : config.peers) {
        // emplace keeps an existing entry, so of two names that differ only in case find() returns
        // the earlier index, though both take a place in names_.
        byLowerName_.emplace(lowerCase(peer.name), names_.size());
        names_.push_back(peer.name);
    }
    configured_ = names_.size();
}

int PeerTable::find(std::string_view system) const {
    const auto found = byLowerName_.find(lowerCase(system));
    return found == byLowerName_.end() ? -1 : static_cast<int>(found->second);
}

int PeerTable::find(std::string_view system, bool admit) {
    const int known = static_cast<const PeerTable&>(*this).find(system);
    // The cap counts the configured peers too, so admission cannot take the table past
    // kMaxKnownPeers.
    if (known >= 0 || !admit || !anyPeer_ || names_.size() >= kMaxKnownPeers ||
        !isSubjectToken(system)) {
        return known;
    }
    std::string name = lowerCase(system);
    byLowerName_.emplace(name, names_.size());
    names_.push_back(std::move(name));
    return static_cast<int>(names_.size() - 1);
}

std::vector<std::string> PeerTable::greetingNames() const {
    std::vector<std::string> names(names_.begin(), names_.begin() + configured_);
    if (anyPeer_) {
        names.emplace_back("*");
    }
    return names;
}

}  // namespace zv::zvipcd
