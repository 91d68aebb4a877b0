/*
 * Keeps the last spelling given for a key and drops the least recently used entry when full. The
 * list owns the entries in order of use and the map leads from a key to its list node, so both
 * must change together.
 */
#include "messaging/zvipcd/spelling_table.h"

namespace zv::zvipcd {

std::string SpellingTable::keyOf(std::string_view localNode, size_t peer,
                                 std::string_view remoteNode) {
    // Node names hold no NUL, so the separators keep keys apart.
    std::string key(localNode);
    key.push_back('\0');
    key.append(std::to_string(peer));
    key.push_back('\0');
    key.append(remoteNode);
    return key;
}

void SpellingTable::remember(std::string_view localNode, size_t peer, std::string_view remoteNode,
                             std::string_view spelling) {
    if (capacity_ == 0) {
        return;
    }
    std::string key = keyOf(localNode, peer, remoteNode);
    auto found = entries_.find(key);
    if (found != entries_.end()) {
        found->second->spelling.assign(spelling.data(), spelling.size());
        order_.splice(order_.begin(), order_, found->second);
        return;
    }
    if (entries_.size() >= capacity_) {
        // The map entry goes first, because its key is read from the list node that pop_back
        // destroys.
        entries_.erase(order_.back().key);
        order_.pop_back();
    }
    order_.push_front(Entry{key, std::string(spelling)});
    entries_.emplace(std::move(key), order_.begin());
}

// The result is a view into the stored entry, so copy it before a later remember can evict or
// rewrite that entry. A hit counts as a use; splice relinks the node and leaves the map's iterator
// valid.
std::string_view SpellingTable::find(std::string_view localNode, size_t peer,
                                     std::string_view remoteNode) {
    auto found = entries_.find(keyOf(localNode, peer, remoteNode));
    if (found == entries_.end()) {
        return {};
    }
    order_.splice(order_.begin(), order_, found->second);
    return found->second->spelling;
}

}  // namespace zv::zvipcd
