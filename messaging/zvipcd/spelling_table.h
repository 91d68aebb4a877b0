// How the nodes of two systems spell each other's system names.
//
// The transport compares a partner's name byte for byte, while system names
// are matched without regard to case; so the router remembers, for a pair of
// nodes, how one node wrote the other's system, and spells the sender of every
// buffer between them that way (docs/router.md). A key is (local node, peer
// index, remote node). The table is bounded: past its capacity the entry used
// least recently goes. Not thread-safe (the router is one thread).
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zv::zvipcd {

class SpellingTable {
  public:
    explicit SpellingTable(size_t capacity) : capacity_(capacity) {}

    void remember(std::string_view localNode, size_t peer, std::string_view remoteNode,
                  std::string_view spelling);

    // The remembered spelling, or empty.
    std::string_view find(std::string_view localNode, size_t peer, std::string_view remoteNode);

    size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        std::string key;
        std::string spelling;
    };
    static std::string keyOf(std::string_view localNode, size_t peer, std::string_view remoteNode);

    const size_t capacity_;
    std::list<Entry> order_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> entries_;
};

}  // namespace zv::zvipcd
