/*
 * Maps names to shared nodes under one lock, held just for the table operation; callers use the
 * node after it is released.
 */
#include "messaging/node_registry.h"

#include "messaging/node.h"

namespace zv::messaging {

bool NodeRegistry::add(std::shared_ptr<Node> node) {
    LockGuard hold(lock_);
    const std::string_view name = node->name();
    return nodes_.emplace(name, std::move(node)).second;
}

std::shared_ptr<Node> NodeRegistry::find(std::string_view name) const {
    LockGuard hold(lock_);
    const auto found = nodes_.find(name);
    return found == nodes_.end() ? nullptr : found->second;
}

std::shared_ptr<Node> NodeRegistry::remove(std::string_view name) {
    LockGuard hold(lock_);
    const auto found = nodes_.find(name);
    if (found == nodes_.end()) {
        return nullptr;
    }
    // Moved out before the erase, because the key is a view into this node's name.
    std::shared_ptr<Node> node = std::move(found->second);
    nodes_.erase(found);
    return node;
}

}  // namespace zv::messaging
