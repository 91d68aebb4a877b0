// Reading the settings: values taken, malformed ones reported and ignored.
#include "messaging/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zv::messaging {
namespace {

// Feeds readSettings from a map, so the tests neither depend on the process environment nor change
// it. The returned pointers point into the map's own strings, which outlive the call.
Settings readFrom(const std::map<std::string, std::string>& environment,
                  std::vector<std::string>* complaints) {
    return readSettings(
        [&](const char* name) -> const char* {
            auto found = environment.find(name);
            // An unset variable gives nullptr and one set to nothing gives "". The two must stay
            // distinct: the first means the default, the second is reported as malformed.
            return found == environment.end() ? nullptr : found->second.c_str();
        },
        complaints);
}

// The timeout has no default number: it stays without a value, so that "not set" can be told from
// any figure given.
TEST(Settings, DefaultsWhenNothingIsSet) {
    std::vector<std::string> complaints;
    const Settings settings = readFrom({}, &complaints);
    EXPECT_TRUE(complaints.empty());
    EXPECT_EQ(settings.featureFlags, 0x10u);
    EXPECT_FALSE(settings.timeoutMs.has_value());
    EXPECT_EQ(settings.tickMs, 100u);
    EXPECT_FALSE(settings.faults.active());
    EXPECT_EQ(settings.systemName, "");
}

TEST(Settings, TakesWellFormedValues) {
    std::vector<std::string> complaints;
    // "0x0" shows that an explicit zero replaces the default flags 0x10 and is not taken for
    // unset. "delay=5-50" fills both ends of the range, 5 and 50.
    const Settings settings = readFrom({{"WZVIPC_FEATURES", "0x0"},
                                        {"WZVIPC_TIMEOUT_MS", "2500"},
                                        {"WZVIPC_TICK_MS", "25"},
                                        {"WZVIPC_FAULTS", "drop=0.1,delay=5-50,seed=7"},
                                        {"WZVIPC_SYSTEM_NAME", "station-7"}},
                                       &complaints);
    EXPECT_TRUE(complaints.empty());
    EXPECT_EQ(settings.featureFlags, 0u);
    EXPECT_EQ(settings.timeoutMs, 2500u);
    EXPECT_EQ(settings.tickMs, 25u);
    EXPECT_DOUBLE_EQ(settings.faults.drop, 0.1);
    EXPECT_EQ(settings.faults.delayMinMs, 5u);
    EXPECT_EQ(settings.faults.delayMaxMs, 50u);
    EXPECT_EQ(settings.faults.seed, 7u);
    EXPECT_EQ(settings.systemName, "station-7");
}

struct MalformedSetting {
    const char* variable;
    const char* value;
};

// Listed by its case, not by its bytes.
void PrintTo(const MalformedSetting& c, std::ostream* out) {
    *out << c.variable << "=" << c.value;
}

class SettingsMalformed : public ::testing::TestWithParam<MalformedSetting> {};

// Exactly one complaint is expected, and it must name the variable. A value that is good only in
// part must have no effect at all: "drop=0.1,drop=0.2" starts with a valid entry, yet the faults
// stay inactive.
TEST_P(SettingsMalformed, IsReportedAndIgnored) {
    const MalformedSetting& c = GetParam();
    std::vector<std::string> complaints;
    const Settings settings = readFrom({{c.variable, c.value}}, &complaints);
    ASSERT_EQ(complaints.size(), 1u) << c.variable << "=" << c.value;
    EXPECT_NE(complaints[0].find(c.variable), std::string::npos) << complaints[0];
    // Comparing with a default-constructed Settings keeps these checks right when a default
    // changes.
    const Settings defaults;
    EXPECT_EQ(settings.featureFlags, defaults.featureFlags);
    EXPECT_EQ(settings.timeoutMs, defaults.timeoutMs);
    EXPECT_EQ(settings.tickMs, defaults.tickMs);
    EXPECT_FALSE(settings.faults.active());
    EXPECT_EQ(settings.systemName, "");
}

// Many of these would pass a lenient parser: strtoul accepts "-1" and " 16", and stops quietly at
// the "ms" of "16ms". 4294967296 is 2 to the 32nd, one more than 32 bits hold, and must not wrap
// to 0. The fault cases cover a missing value, a probability outside 0 to 1, a trailing comma, an
// unknown or repeated key, and a delay range that is reversed or lacks an end.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsMalformed,
    ::testing::Values(
        MalformedSetting{"WZVIPC_FEATURES", ""}, MalformedSetting{"WZVIPC_FEATURES", "zz"},
        MalformedSetting{"WZVIPC_FEATURES", "-1"}, MalformedSetting{"WZVIPC_FEATURES", " 16"},
        MalformedSetting{"WZVIPC_FEATURES", "0x"},
        MalformedSetting{"WZVIPC_FEATURES", "4294967296"},
        MalformedSetting{"WZVIPC_FEATURES", "16ms"}, MalformedSetting{"WZVIPC_TIMEOUT_MS", "abc"},
        MalformedSetting{"WZVIPC_TIMEOUT_MS", "1e3"}, MalformedSetting{"WZVIPC_TICK_MS", "0"},
        MalformedSetting{"WZVIPC_TICK_MS", "60001"}, MalformedSetting{"WZVIPC_TICK_MS", "10.5"},
        MalformedSetting{"WZVIPC_FAULTS", ""}, MalformedSetting{"WZVIPC_FAULTS", "drop"},
        MalformedSetting{"WZVIPC_FAULTS", "drop=1.5"},
        MalformedSetting{"WZVIPC_FAULTS", "drop=-0.1"},
        MalformedSetting{"WZVIPC_FAULTS", "drop=0.1,"},
        MalformedSetting{"WZVIPC_FAULTS", "lose=0.1"},
        MalformedSetting{"WZVIPC_FAULTS", "drop=0.1,drop=0.2"},
        MalformedSetting{"WZVIPC_FAULTS", "delay=50-5"},
        MalformedSetting{"WZVIPC_FAULTS", "delay=5"},
        MalformedSetting{"WZVIPC_FAULTS", "delay=0-60001"},
        MalformedSetting{"WZVIPC_FAULTS", "dup=0.1,seed=x"},
        MalformedSetting{"WZVIPC_FAULTS", "dup=.5"}, MalformedSetting{"WZVIPC_SYSTEM_NAME", ""},
        MalformedSetting{"WZVIPC_SYSTEM_NAME", "a::b"},
        MalformedSetting{"WZVIPC_SYSTEM_NAME", "two words"}));

// The newline becomes the four characters \x0a and the escape byte \x1b, while printable bytes
// such as "[31m" stay as they are. A complaint thus keeps to one line and cannot send control
// sequences to a terminal.
TEST(Settings, ComplaintQuotesTheValueWithControlBytesEscaped) {
    std::vector<std::string> complaints;
    readFrom({{"WZVIPC_TICK_MS", "1\n2\x1b[31m"}}, &complaints);
    ASSERT_EQ(complaints.size(), 1u);
    EXPECT_NE(complaints[0].find("WZVIPC_TICK_MS=\"1\\x0a2\\x1b[31m\""), std::string::npos)
        << complaints[0];
    EXPECT_EQ(complaints[0].find('\n'), std::string::npos);
}

// 0x11 differs from the default 0x10, so the check proves that the flags were really taken
// although the tick beside them fell back to 100.
TEST(Settings, OneMalformedValueLeavesTheOthersInForce) {
    std::vector<std::string> complaints;
    const Settings settings =
        readFrom({{"WZVIPC_FEATURES", "0x11"}, {"WZVIPC_TICK_MS", "fast"}}, &complaints);
    EXPECT_EQ(complaints.size(), 1u);
    EXPECT_EQ(settings.featureFlags, 0x11u);
    EXPECT_EQ(settings.tickMs, 100u);
}

}  // namespace
}  // namespace zv::messaging
