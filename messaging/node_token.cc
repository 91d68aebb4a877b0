#include "messaging/node_token.h"

#include <cstdint>
#include <cstring>

#include "messaging/sha256.h"

namespace zv::messaging {
namespace {

// One cached name and its token. Trivially destructible, so that the cache
// needs no destructor at thread exit.
struct CacheEntry {
    uint8_t nameLength;  // 0: unused (no valid name is empty)
    char name[kTokenCacheNameLength];
    NodeToken token;
};

struct TokenCache {
    CacheEntry entries[kTokenCacheEntries];
    size_t next;  // the entry replaced next
};

// Value-initialised: constant initialisation, no guard on each access.
thread_local TokenCache cache{};

static_assert(kTokenCacheNameLength <= UINT8_MAX, "name length must fit the entry");

}  // namespace

NodeToken NodeToken::fromText(std::string_view text) {
    NodeToken token;
    std::memcpy(token.text_, text.data(), kTokenLength);
    token.set_ = true;
    return token;
}

NodeToken computeNodeToken(std::string_view name) {
    static const char kHex[] = "0123456789abcdef";
    const Sha256Digest digest = sha256(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    char text[kTokenLength];
    for (size_t i = 0; i < kTokenLength / 2; ++i) {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 0xf];
    }
    return NodeToken::fromText(std::string_view(text, sizeof text));
}

NodeToken cachedNodeToken(std::string_view name) {
    if (name.empty() || name.size() > kTokenCacheNameLength) {
        return computeNodeToken(name);
    }
    TokenCache& own = cache;
    for (const CacheEntry& entry : own.entries) {
        if (entry.nameLength == name.size() &&
            std::memcmp(entry.name, name.data(), name.size()) == 0) {
            return entry.token;
        }
    }
    CacheEntry& entry = own.entries[own.next];
    own.next = (own.next + 1) % kTokenCacheEntries;
    entry.token = computeNodeToken(name);
    std::memcpy(entry.name, name.data(), name.size());
    entry.nameLength = static_cast<uint8_t>(name.size());
    return entry.token;
}

}  // namespace zv::messaging
