// The router's refusal lines under a flood: a bounded number of lines per
// interval, the rest counted in one summary line, nothing lost from the
// count. Time is driven by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/zvipcd/refusal_log.h"

namespace zv::zvipcd {
namespace {

constexpr int64_t kInterval = 60000;
constexpr size_t kLines = 5;
const std::string kSummary = "refused connections or links: ";

class RefusalLogTest : public ::testing::Test {
  protected:
    RefusalLog log_{kInterval, kLines, [this](const std::string& text) { lines_.push_back(text); }};
    std::vector<std::string> lines_;

    // Refusals written one by one plus those counted in summaries.
    uint64_t accountedFor() const {
        uint64_t total = 0;
        for (const std::string& line : lines_) {
            if (line.rfind(kSummary, 0) == 0) {
                total += std::stoull(line.substr(kSummary.size()));
            } else {
                ++total;
            }
        }
        return total;
    }
};

// One unauthenticated client's 98,841 refusals in 60 s, as they came.
TEST_F(RefusalLogTest, AFloodGivesABoundedNumberOfLinesAndKeepsTheCount) {
    const uint64_t flood = 98841;
    int64_t now = 1000;
    for (uint64_t i = 0; i < flood; ++i) {
        log_.refused("refused connection from 10.0.0.9:40000: handshake failed", now);
        now = 1000 + static_cast<int64_t>(i * 60000 / flood);
    }
    // Within the one interval: the first lines, the rest held back.
    EXPECT_EQ(lines_.size(), kLines);
    EXPECT_EQ(log_.nextFlushMs(), 1000 + kInterval);
    log_.flush(1000 + kInterval - 1);
    EXPECT_EQ(lines_.size(), kLines) << "the summary came before the interval ended";
    log_.flush(1000 + kInterval);
    ASSERT_EQ(lines_.size(), kLines + 1);
    EXPECT_EQ(lines_.back(), kSummary + std::to_string(flood - kLines) +
                                 " more in the last 60 s, not logged one by one");
    EXPECT_EQ(accountedFor(), flood);
    EXPECT_EQ(log_.nextFlushMs(), -1);
    log_.flush(1000 + 10 * kInterval);
    EXPECT_EQ(lines_.size(), kLines + 1) << "a second summary of the same refusals";
}

// A flood that lasts many intervals: at most kLines + 1 lines in each.
TEST_F(RefusalLogTest, ALongFloodGivesAtMostTheLinesOfEachInterval) {
    const int64_t intervals = 10;
    uint64_t count = 0;
    for (int64_t now = 0; now < intervals * kInterval; now += 7) {
        log_.refused("refused connection from x", now);
        ++count;
    }
    log_.flush(intervals * kInterval + kInterval);
    EXPECT_LE(lines_.size(), static_cast<size_t>((intervals + 1) * (kLines + 1)));
    EXPECT_GE(lines_.size(), static_cast<size_t>(intervals * (kLines + 1)));
    EXPECT_EQ(accountedFor(), count);
}

// Few refusals are all written as they are, with no summary.
TEST_F(RefusalLogTest, OccasionalRefusalsAreEachWrittenWhole) {
    for (int i = 0; i < 3; ++i) {
        log_.refused("refused link with beta: " + std::to_string(i), i * 10 * kInterval);
        log_.flush(i * 10 * kInterval + kInterval);
    }
    EXPECT_EQ(lines_,
              (std::vector<std::string>{"refused link with beta: 0", "refused link with beta: 1",
                                        "refused link with beta: 2"}));
    EXPECT_EQ(log_.nextFlushMs(), -1);
}

// Without a flush, the next refusal after the interval writes the summary
// first, then itself as the first line of a new interval.
TEST_F(RefusalLogTest, TheNextRefusalSumsUpTheEndedInterval) {
    for (size_t i = 0; i < kLines + 2; ++i) {
        log_.refused("early", 0);
    }
    log_.refused("late", kInterval + 5);
    EXPECT_EQ(lines_, (std::vector<std::string>{
                          "early", "early", "early", "early", "early",
                          kSummary + "2 more in the last 60 s, not logged one by one", "late"}));
}

}  // namespace
}  // namespace zv::zvipcd
