// The token of a node name, and the per-thread cache that spares the send and
// receive paths a digest per buffer: the cache must always give what the
// digest gives.
#include "messaging/node_token.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/node_socket.h"

namespace zv::messaging {
namespace {

TEST(NodeToken, IsTheHexOfTheFirstHalfOfTheDigest) {
    EXPECT_EQ(computeNodeToken("abc"), "ba7816bf8f01cfea414140de5dae2223");
    EXPECT_EQ(nodeToken("abc"), "ba7816bf8f01cfea414140de5dae2223");
    EXPECT_TRUE(NodeToken().empty());
    EXPECT_EQ(NodeToken().size(), 0u);
    EXPECT_NE(NodeToken(), computeNodeToken("abc"));
}

// Names that a cache keyed carelessly would confuse: prefixes of each other,
// the same bytes in another case, one byte apart at the end, both sides of
// the longest name it keeps, and more names than it has entries.
std::vector<std::string> confusableNames() {
    std::vector<std::string> names = {"a",          "aa",         "aaa",       "A",
                                      "node-1",     "node-2",     "node-10",   "node-1 ",
                                      "GLTService", "gltservice", "with\0nul", "with"};
    names[10] = std::string("with\0nul", 8);
    names.push_back(std::string(kTokenCacheNameLength, 'z'));
    names.push_back(std::string(kTokenCacheNameLength - 1, 'z'));
    names.push_back(std::string(kTokenCacheNameLength + 1, 'z'));
    names.push_back(std::string(kTokenCacheNameLength, 'z') + "y");
    for (size_t i = 0; i < 2 * kTokenCacheEntries; ++i) {
        names.push_back("many-" + std::to_string(i));
    }
    return names;
}

TEST(NodeTokenCache, AlwaysGivesTheDigestsToken) {
    const std::vector<std::string> names = confusableNames();
    // Forwards, backwards and in strides, so that names meet the cache both
    // as hits and after their entry was replaced.
    std::vector<size_t> order;
    for (size_t round = 0; round < 3; ++round) {
        for (size_t i = 0; i < names.size(); ++i) {
            order.push_back(i);
        }
        for (size_t i = names.size(); i-- > 0;) {
            order.push_back(i);
        }
        for (size_t i = 0; i < names.size(); i += 3) {
            order.push_back(i);
            order.push_back(0);
        }
    }
    for (const size_t i : order) {
        EXPECT_EQ(cachedNodeToken(names[i]), computeNodeToken(names[i]))
            << "name " << i << " (" << names[i].size() << " bytes)";
    }
}

TEST(NodeTokenCache, DistinctNamesKeepDistinctTokens) {
    const std::vector<std::string> names = confusableNames();
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t j = i + 1; j < names.size(); ++j) {
            EXPECT_NE(cachedNodeToken(names[i]), cachedNodeToken(names[j])) << i << " " << j;
        }
    }
}

}  // namespace
}  // namespace zv::messaging
