// The spin policy of one wait site, the setting's syntax, and the budget a
// process reads at load (from ZORVIK_SPIN and its CPU affinity).
#include "platform/spin_wait.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace zv::platform {
namespace {

constexpr uint32_t kBudget = 50000;
constexpr uint64_t kShortWait = kBudget / 2;
constexpr uint64_t kLongWait = uint64_t{kBudget} * kFlowingFactor + 1;

class SpinHistoryTest : public ::testing::Test {
  protected:
    void SetUp() override { setSpinBudgetForTesting(kBudget); }
    void TearDown() override { setSpinBudgetForTesting(-1); }
    SpinHistory history;
};

TEST_F(SpinHistoryTest, AFreshSiteSleepsAtOnce) {
    EXPECT_EQ(history.nextBudgetNs(), 0u);
}

TEST_F(SpinHistoryTest, SpinsOnlyAfterAShortWait) {
    history.record(false, false, kShortWait);
    EXPECT_EQ(history.nextBudgetNs(), kBudget);
    history.record(false, false, kLongWait);  // idle: the wait lasted until a tick
    EXPECT_EQ(history.nextBudgetNs(), 0u);
    history.recordImmediate();  // found its condition without waiting
    EXPECT_EQ(history.nextBudgetNs(), kBudget);
}

TEST_F(SpinHistoryTest, SpinsThatDoNotPayBackOffAndAPaidSpinClearsIt) {
    history.recordImmediate();
    // Each unpaid spin skips 2^n - 1 of the next waits (capped at 63), all
    // of them short, so only the back-off keeps them from spinning.
    const uint32_t expectedSkips[] = {1, 3, 7, 15, 31, 63, 63};
    for (uint32_t skips : expectedSkips) {
        ASSERT_EQ(history.nextBudgetNs(), kBudget);
        history.record(true, false, kShortWait * 3);
        for (uint32_t i = 0; i < skips; ++i) {
            ASSERT_EQ(history.nextBudgetNs(), 0u) << "skip " << i << " of " << skips;
            history.record(false, false, kShortWait);
        }
    }
    ASSERT_EQ(history.nextBudgetNs(), kBudget);
    history.record(true, true, kShortWait);
    EXPECT_EQ(history.nextBudgetNs(), kBudget);
    history.record(true, false, kShortWait * 3);  // back to the first step
    EXPECT_EQ(history.nextBudgetNs(), 0u);
    history.record(false, false, kShortWait);
    EXPECT_EQ(history.nextBudgetNs(), kBudget);
}

TEST_F(SpinHistoryTest, NoSpinWhenTheBudgetIsZero) {
    history.recordImmediate();
    setSpinBudgetForTesting(0);
    EXPECT_EQ(history.nextBudgetNs(), 0u);
    history.record(false, false, 0);
    EXPECT_EQ(history.nextBudgetNs(), 0u);
}

TEST(SpinUntilTest, StopsAtTheConditionOrTheDeadline) {
    int looks = 0;
    EXPECT_TRUE(spinUntil(monotonicNs() + 1000000000u, [&] { return ++looks == 3; }));
    EXPECT_EQ(looks, 3);
    const uint64_t deadline = monotonicNs() + 100000;
    EXPECT_FALSE(spinUntil(deadline, [] { return false; }));
    EXPECT_GE(monotonicNs(), deadline);
}

struct SettingCase {
    const char* name;
    const char* text;
    bool valid;
    uint32_t microseconds;
};

void PrintTo(const SettingCase& c, std::ostream* out) {
    *out << c.name;
}

class SpinSettingSyntaxTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(SpinSettingSyntaxTest, Parses) {
    const SettingCase& c = GetParam();
    uint32_t value = 12345;
    EXPECT_EQ(parseSpinSetting(c.text, &value), c.valid);
    EXPECT_EQ(value, c.valid ? c.microseconds : 12345u);  // untouched when malformed
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpinSettingSyntaxTest,
    ::testing::Values(
        SettingCase{"Off", "0", true, 0}, SettingCase{"Decimal", "50", true, 50},
        SettingCase{"Hexadecimal", "0x32", true, 50}, SettingCase{"UpperHex", "0X3E8", true, 1000},
        SettingCase{"Largest", "1000", true, 1000}, SettingCase{"TooLarge", "1001", false, 0},
        SettingCase{"Huge", "99999999999999999999999", false, 0},
        SettingCase{"Empty", "", false, 0}, SettingCase{"Sign", "-1", false, 0},
        SettingCase{"Plus", "+5", false, 0}, SettingCase{"LeadingSpace", " 5", false, 0},
        SettingCase{"Unit", "5us", false, 0}, SettingCase{"BareHexPrefix", "0x", false, 0}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

// The budget read at load, in a child process started with a given setting
// and affinity: the parent runs this test program again with the case's
// environment, and the child, before any test runs, exits with 0 when its
// budget is the one expected (the platform library, loaded first, has read
// the setting by then).
constexpr const char* kExpectVariable = "ZV_TEST_EXPECT_SPIN_NS";

[[maybe_unused]] const bool kChildChecked = [] {
    const char* expected = std::getenv(kExpectVariable);
    if (expected != nullptr) {
        _exit(std::to_string(spinBudgetNs()) == expected ? 0 : 1);
    }
    return true;
}();

struct LoadCase {
    const char* name;
    const char* setting;  // nullptr: unset
    bool oneCpu;
    uint32_t expectedNs;
};

// Exit status of this program run again with the case's environment and,
// for oneCpu, pinned to the CPU this test runs on.
int runChild(const LoadCase& c) {
    const pid_t child = fork();
    if (child == 0) {
        if (c.oneCpu) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(sched_getcpu(), &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0) {
                _exit(3);
            }
        }
        if (c.setting != nullptr) {
            setenv(kSpinSetting, c.setting, 1);
        } else {
            unsetenv(kSpinSetting);
        }
        setenv(kExpectVariable, std::to_string(c.expectedNs).c_str(), 1);
        execl("/proc/self/exe", "spin_wait_test", nullptr);
        _exit(4);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST(SpinSettingAtLoad, FromTheEnvironmentAndTheAffinity) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2) {
        GTEST_SKIP() << "this test runs on one CPU, where spinning is always off";
    }
    const LoadCase cases[] = {
        {"unset: the default", nullptr, false, kDefaultSpinMicroseconds * 1000},
        {"off", "0", false, 0},
        {"a budget", "7", false, 7000},
        {"malformed: the default", "lots", false, kDefaultSpinMicroseconds * 1000},
        {"one CPU: off whatever the setting", "7", true, 0},
        {"one CPU, unset", nullptr, true, 0},
    };
    for (const LoadCase& c : cases) {
        EXPECT_EQ(runChild(c), 0) << c.name;
    }
}

}  // namespace
}  // namespace zv::platform
