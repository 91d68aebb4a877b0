// The nodes registered by this process, by name. Thread-safe.
#pragma once

#include <memory>
#include <string_view>
#include <unordered_map>

#include "messaging/lock.h"

namespace zv::messaging {

class Node;

class NodeRegistry {
  public:
    // False when the table holds a node of that name already.
    bool add(std::shared_ptr<Node> node) ZV_EXCLUDES(lock_);
    // nullptr when no node of this process has that name.
    std::shared_ptr<Node> find(std::string_view name) const ZV_EXCLUDES(lock_);
    // Takes the node out of the table; nullptr when it is not there.
    std::shared_ptr<Node> remove(std::string_view name) ZV_EXCLUDES(lock_);

  private:
    mutable Lock lock_;
    // Keyed by a view of the node's own name, which lives as long as the entry
    // holds the node: a lookup by the view a buffer carries allocates nothing.
    std::unordered_map<std::string_view, std::shared_ptr<Node>> nodes_ ZV_GUARDED_BY(lock_);
};

}  // namespace zv::messaging
