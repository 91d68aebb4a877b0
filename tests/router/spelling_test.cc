// The memory of how nodes spell each other's systems: per pair of nodes and
// peer, updated by the latest use, bounded.
#include <gtest/gtest.h>

#include "messaging/zvipcd/backoff.h"
#include "messaging/zvipcd/spelling_table.h"

namespace zv::zvipcd {
namespace {

TEST(SpellingTableTest, KeyedByBothNodesAndThePeer) {
    SpellingTable table(16);
    table.remember("caller", 0, "answer", "BETA");
    table.remember("caller", 1, "answer", "Gamma");
    table.remember("other", 0, "answer", "beta");
    EXPECT_EQ(table.find("caller", 0, "answer"), "BETA");
    EXPECT_EQ(table.find("caller", 1, "answer"), "Gamma");
    EXPECT_EQ(table.find("other", 0, "answer"), "beta");
    EXPECT_EQ(table.find("caller", 0, "answe"), "");
    EXPECT_EQ(table.find("calle", 0, "ranswer"), "");  // the separator keeps keys apart
    table.remember("caller", 0, "answer", "Beta");
    EXPECT_EQ(table.find("caller", 0, "answer"), "Beta");
    EXPECT_EQ(table.size(), 3u);
}

TEST(SpellingTableTest, LeastRecentlyUsedGoesFirst) {
    SpellingTable table(2);
    table.remember("a", 0, "x", "A");
    table.remember("b", 0, "x", "B");
    EXPECT_EQ(table.find("a", 0, "x"), "A");  // a is now the more recent
    table.remember("c", 0, "x", "C");
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.find("b", 0, "x"), "");
    EXPECT_EQ(table.find("a", 0, "x"), "A");
    EXPECT_EQ(table.find("c", 0, "x"), "C");
}

TEST(BackoffTest, DoublesToTheMaximumAndStartsOver) {
    Backoff backoff(250, 3000);
    const uint32_t expected[] = {250, 500, 1000, 2000, 3000, 3000};
    for (uint32_t wait : expected) {
        EXPECT_EQ(backoff.next(), wait);
    }
    backoff.reset();
    EXPECT_EQ(backoff.next(), 250u);
}

TEST(BackoffTest, NoOverflowNearTheTop) {
    Backoff backoff(3000000000u, 4000000000u);
    EXPECT_EQ(backoff.next(), 3000000000u);
    EXPECT_EQ(backoff.next(), 4000000000u);
}

}  // namespace
}  // namespace zv::zvipcd
