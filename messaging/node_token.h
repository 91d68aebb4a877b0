// The token that names a node's sockets: 32 lower-case hex digits, the first
// 16 bytes of the SHA-256 of the node's name (node_socket.h says where it is
// used). Held inline, so that the receive and send paths carry one without a
// heap allocation.
#pragma once

#include <cstddef>
#include <string_view>

namespace zv::messaging {

inline constexpr size_t kTokenLength = 32;

// A token, or none (empty: the source of a datagram that is not a node).
class NodeToken {
  public:
    NodeToken() = default;

    // REQUIRES: text is kTokenLength bytes (the caller has checked its form).
    static NodeToken fromText(std::string_view text);

    bool empty() const { return !set_; }
    size_t size() const { return set_ ? kTokenLength : 0; }
    std::string_view view() const { return std::string_view(text_, size()); }
    operator std::string_view() const { return view(); }  // NOLINT: a token reads as its text

    friend bool operator==(const NodeToken& a, const NodeToken& b) { return a.view() == b.view(); }
    friend bool operator!=(const NodeToken& a, const NodeToken& b) { return !(a == b); }
    friend bool operator==(const NodeToken& a, std::string_view b) { return a.view() == b; }
    friend bool operator!=(const NodeToken& a, std::string_view b) { return a.view() != b; }
    friend bool operator==(std::string_view a, const NodeToken& b) { return a == b.view(); }
    friend bool operator!=(std::string_view a, const NodeToken& b) { return a != b.view(); }

  private:
    char text_[kTokenLength] = {};
    bool set_ = false;
};

// The token of a name, computed (one SHA-256). Pure; any thread.
NodeToken computeNodeToken(std::string_view name);

// The same token, from a small cache of the names this thread asked for last:
// a node exchanges buffers with few others, so the digest of each is taken
// once, not once per buffer. The cache is per thread (no lock), holds at most
// kTokenCacheEntries names of at most kTokenCacheNameLength bytes (longer
// names are computed every time) and replaces its oldest entry when full.
// Always equal to computeNodeToken(name).
NodeToken cachedNodeToken(std::string_view name);

inline constexpr size_t kTokenCacheEntries = 8;
inline constexpr size_t kTokenCacheNameLength = 100;

}  // namespace zv::messaging
