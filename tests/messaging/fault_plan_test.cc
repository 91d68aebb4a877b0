// The fault plan's text and the seeded decisions drawn from it.
#include "messaging/fault_plan.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace zv::messaging {
namespace {

FaultPlan parse(const char* text) {
    FaultPlan plan;
    std::string why;
    EXPECT_TRUE(parseFaultPlan(text, &plan, &why)) << text << ": " << why;
    return plan;
}

std::vector<FaultDecision> draw(const FaultPlan& plan, int count, const char* sender = "node") {
    FaultDice dice(plan);
    std::vector<FaultDecision> decisions;
    for (int i = 0; i < count; ++i) {
        decisions.push_back(dice.next(sender));
    }
    return decisions;
}

bool sameDecisions(const std::vector<FaultDecision>& a, const std::vector<FaultDecision>& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].drop != b[i].drop || a[i].duplicate != b[i].duplicate ||
            a[i].reorder != b[i].reorder || a[i].delayMs != b[i].delayMs) {
            return false;
        }
    }
    return a.size() == b.size();
}

TEST(FaultPlan, ParsesTheFullForm) {
    const FaultPlan plan = parse("drop=0.1,dup=0.05,reorder=0.05,delay=5-50,seed=7");
    EXPECT_DOUBLE_EQ(plan.drop, 0.1);
    EXPECT_DOUBLE_EQ(plan.duplicate, 0.05);
    EXPECT_DOUBLE_EQ(plan.reorder, 0.05);
    EXPECT_EQ(plan.delayMinMs, 5u);
    EXPECT_EQ(plan.delayMaxMs, 50u);
    EXPECT_EQ(plan.seed, 7u);
    EXPECT_TRUE(plan.active());
}

TEST(FaultPlan, MissingKeysAreZeroAndTheSeedDefaultsToOne) {
    const FaultPlan plan = parse("dup=1");
    EXPECT_DOUBLE_EQ(plan.drop, 0);
    EXPECT_DOUBLE_EQ(plan.duplicate, 1);
    EXPECT_EQ(plan.delayMaxMs, 0u);
    EXPECT_EQ(plan.seed, 1u);
    EXPECT_FALSE(parse("seed=0x10").active());
    EXPECT_EQ(parse("seed=0x10").seed, 16u);
}

TEST(FaultPlan, AMalformedEntryLeavesThePlanUntouched) {
    FaultPlan plan;
    plan.drop = 0.25;
    std::string why;
    EXPECT_FALSE(parseFaultPlan("dup=0.5,drop=2", &plan, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_DOUBLE_EQ(plan.drop, 0.25);
    EXPECT_DOUBLE_EQ(plan.duplicate, 0);
}

TEST(FaultDice, TheSameSeedGivesTheSameDecisions) {
    const FaultPlan plan = parse("drop=0.3,dup=0.3,reorder=0.3,delay=1-9,seed=42");
    EXPECT_TRUE(sameDecisions(draw(plan, 200), draw(plan, 200)));
    FaultPlan other = plan;
    other.seed = 43;
    EXPECT_FALSE(sameDecisions(draw(plan, 200), draw(other, 200)));
}

TEST(FaultDice, CertainFaultsAlwaysHappenAndDropWins) {
    for (const FaultDecision& d : draw(parse("drop=1,dup=1,reorder=1,delay=3-3"), 50)) {
        EXPECT_TRUE(d.drop);
        EXPECT_FALSE(d.duplicate);
        EXPECT_FALSE(d.reorder);
        EXPECT_EQ(d.delayMs, 0u);
    }
    for (const FaultDecision& d : draw(parse("dup=1,delay=3-3"), 50)) {
        EXPECT_FALSE(d.drop);
        EXPECT_TRUE(d.duplicate);
        EXPECT_EQ(d.delayMs, 3u);
    }
    for (const FaultDecision& d : draw(parse("drop=0,dup=0,reorder=0,seed=9"), 50)) {
        EXPECT_FALSE(d.drop || d.duplicate || d.reorder);
        EXPECT_EQ(d.delayMs, 0u);
    }
}

TEST(FaultDice, DelaysCoverTheirWholeRangeAndNothingOutside) {
    std::set<uint32_t> seen;
    for (const FaultDecision& d : draw(parse("delay=5-7,seed=3"), 300)) {
        EXPECT_GE(d.delayMs, 5u);
        EXPECT_LE(d.delayMs, 7u);
        seen.insert(d.delayMs);
    }
    EXPECT_EQ(seen.size(), 3u);
}

TEST(FaultDice, ProbabilitiesBetweenZeroAndOneMixOutcomes) {
    int dropped = 0;
    for (const FaultDecision& d : draw(parse("drop=0.5,seed=11"), 400)) {
        dropped += d.drop ? 1 : 0;
    }
    // A fixed seed: the count is one fixed number; this only rules out the
    // degenerate answers (never, always) of a broken draw.
    EXPECT_GT(dropped, 0);
    EXPECT_LT(dropped, 400);
}

// Two senders given one seed: each draws a stream of its own. Were they one
// stream (as two processes with one seed once were), a drop of a request
// would come with a drop of the reply to its resend.
TEST(FaultDice, TwoSendersWithOneSeedDoNotShareDecisions) {
    const uint64_t seed = std::random_device{}() | (uint64_t{std::random_device{}()} << 32);
    SCOPED_TRACE("seed " + std::to_string(seed));
    FaultPlan plan = parse("drop=0.05");
    plan.seed = seed;
    constexpr int kCount = 20000;
    const std::vector<FaultDecision> caller = draw(plan, kCount, "caller");
    const std::vector<FaultDecision> answer = draw(plan, kCount, "answer");
    int callerDrops = 0;
    int answerDrops = 0;
    int bothDrop = 0;
    for (int i = 0; i < kCount; ++i) {
        callerDrops += caller[i].drop ? 1 : 0;
        answerDrops += answer[i].drop ? 1 : 0;
        bothDrop += caller[i].drop && answer[i].drop ? 1 : 0;
    }
    // Each stream drops about 1,000 (5 %); independent streams drop the same
    // step about 50 times (0.25 %), shared ones about 1,000. The bounds lie
    // more than six standard deviations out.
    EXPECT_GT(callerDrops, 800);
    EXPECT_LT(callerDrops, 1200);
    EXPECT_GT(answerDrops, 800);
    EXPECT_LT(answerDrops, 1200);
    EXPECT_LT(bothDrop, 150);
    EXPECT_NE(FaultDice::streamSeed(seed, "caller"), FaultDice::streamSeed(seed, "answer"));
}

// A sender's decisions depend on the seed, its name and its own sends only,
// not on how other senders' sends fall between them.
TEST(FaultDice, ASendersStreamIgnoresTheOthersSends) {
    const FaultPlan plan = parse("drop=0.3,dup=0.3,reorder=0.3,delay=0-50,seed=77");
    const std::vector<FaultDecision> alone = draw(plan, 200, "A");
    FaultDice mixed(plan);
    std::vector<FaultDecision> interleaved;
    for (int i = 0; i < 200; ++i) {
        for (int j = 0; j < i % 3; ++j) {
            mixed.next("B");
        }
        interleaved.push_back(mixed.next("A"));
    }
    EXPECT_TRUE(sameDecisions(alone, interleaved));
    // Another seed is another stream for the same name.
    FaultPlan other = plan;
    other.seed = 78;
    EXPECT_FALSE(sameDecisions(alone, draw(other, 200, "A")));
}

}  // namespace
}  // namespace zv::messaging
