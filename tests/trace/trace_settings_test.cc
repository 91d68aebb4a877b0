// Parsing of the tracing settings: the accepted number forms, and malformed
// values reported and ignored rather than guessed.
#include <stdlib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "trace/trace_settings.h"

namespace {

using zv::trace::parseSettingNumber;
using zv::trace::readTraceSettings;
using zv::trace::TraceSettings;

// One row of the parser table. The optional keeps a text that must be rejected apart from one that
// must give 0, which a plain number could not do.
struct NumberCase {
    const char* name;
    const char* text;
    std::optional<uint32_t> expected;  // nullopt: malformed
};

// Listed by its case name, not by its bytes.
void PrintTo(const NumberCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(SettingNumber, ParsesOrRejects) {
    const NumberCase& c = GetParam();
    // A start value that no accepted row expects: an accepted row passes only if the parser stored
    // its result, and a rejected row shows whether anything was written.
    uint32_t value = 0xDEADBEEF;
    bool parsed = parseSettingNumber(c.text, &value);
    // Tests whether a value is present, not whether it is nonzero, so the "Zero" row, which holds
    // 0, still takes the accepting branch.
    if (c.expected) {
        EXPECT_TRUE(parsed);
        EXPECT_EQ(value, *c.expected);
    } else {
        EXPECT_FALSE(parsed);
        EXPECT_EQ(value, 0xDEADBEEFu) << "a rejected value must not be stored";
    }
}

// The limits sit one apart: 4294967295 is the largest uint32_t, and 4294967296 and 0x100000000 are
// both one more. Size is judged by value, not by digit count: the zero-padded hex row has more
// than eight digits and still gives 16. The case names become part of the test names, so they must
// be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingNumber,
    ::testing::Values(
        NumberCase{"Zero", "0", 0u}, NumberCase{"One", "1", 1u},
        NumberCase{"Decimal", "65552", 65552u}, NumberCase{"LeadingZerosAreNotOctal", "0010", 10u},
        NumberCase{"EightAndNineAreDecimalDigits", "089", 89u}, NumberCase{"Hex", "0x10", 16u},
        NumberCase{"HexUpperPrefix", "0X1f", 31u}, NumberCase{"HexMixedCase", "0xAbCd", 0xABCDu},
        NumberCase{"HexZero", "0x0", 0u}, NumberCase{"LargestDecimal", "4294967295", 4294967295u},
        NumberCase{"LargestHex", "0xFFFFFFFF", 0xFFFFFFFFu},
        NumberCase{"HexWithLeadingZeros", "0x00000000010", 16u},
        NumberCase{"Empty", "", std::nullopt},
        NumberCase{"DecimalOverflow", "4294967296", std::nullopt},
        NumberCase{"HexOverflow", "0x100000000", std::nullopt},
        NumberCase{"HugeDecimal", "99999999999999999999999", std::nullopt},
        NumberCase{"Negative", "-1", std::nullopt}, NumberCase{"Plus", "+1", std::nullopt},
        NumberCase{"LeadingSpace", " 1", std::nullopt},
        NumberCase{"TrailingSpace", "1 ", std::nullopt},
        NumberCase{"TrailingNewline", "1\n", std::nullopt}, NumberCase{"Word", "yes", std::nullopt},
        NumberCase{"HexPrefixOnly", "0x", std::nullopt},
        NumberCase{"HexDigitsWithoutPrefix", "ff", std::nullopt},
        NumberCase{"BadHexDigit", "0x1g", std::nullopt},
        NumberCase{"Fraction", "1.5", std::nullopt},
        NumberCase{"DecimalThenLetters", "16k", std::nullopt},
        NumberCase{"BinaryPrefix", "0b1", std::nullopt},
        NumberCase{"DoublePrefix", "0x0x1", std::nullopt}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return info.param.name; });

// A null text must leave the number alone, and a null target must be refused even though "1" is
// well formed.
TEST(SettingNumber, NullArgumentsAreRejected) {
    uint32_t value = 5;
    EXPECT_FALSE(parseSettingNumber(nullptr, &value));
    EXPECT_EQ(value, 5u);
    EXPECT_FALSE(parseSettingNumber("1", nullptr));
}

using Environment = std::map<std::string, std::string>;

// The returned lookup keeps a reference to the map, not a copy, so the map must outlive it.
// Passing a temporary map and keeping the lookup would leave it dangling.
zv::trace::SettingLookup lookupIn(const Environment& environment) {
    return [&environment](const char* name, std::string* value) {
        auto found = environment.find(name);
        if (found == environment.end()) {
            // A missing name leaves *value as it was. A name stored with an empty text takes the
            // other path and returns true, so "EmptyValuesCountAsUnset" tests readTraceSettings
            // itself and not this helper.
            return false;
        }
        *value = found->second;
        return true;
    };
}

// One row of the settings table: the variables that are set, the two fields they must give, and
// pieces of the report that must appear.
struct SettingsCase {
    const char* name;
    Environment environment;
    int32_t enabled;
    int32_t dumpLimit;
    std::vector<std::string> reported;  // texts the problems must contain; empty: none
};

// Listed by its case name, not by its bytes.
void PrintTo(const SettingsCase& c, std::ostream* out) {
    *out << c.name;
}

class TraceSettingsRead : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(TraceSettingsRead, GivesTheSettingsAndReportsMalformedValues) {
    const SettingsCase& c = GetParam();
    std::string problems;
    TraceSettings settings = readTraceSettings(lookupIn(c.environment), &problems);
    EXPECT_EQ(settings.enabled, c.enabled);
    EXPECT_EQ(settings.dumpLimit, c.dumpLimit);
    // A row without expected reports demands a completely empty text, so a needless complaint
    // about a good value fails too. Rows with reports check only for the listed pieces, which
    // leaves the surrounding wording free.
    if (c.reported.empty()) {
        EXPECT_EQ(problems, "");
    }
    for (const std::string& text : c.reported) {
        EXPECT_NE(problems.find(text), std::string::npos) << problems;
    }
}

// The rows fix how texts become fields. The trace value is reduced to 0 or 1, so 0x20 gives 1,
// while the dump value keeps its bits: 0xFFFF0010 ends up as -65520 in the signed field. In a
// report the quote and the backslash are escaped as \x22 and \x5C along with the control
// character, so a value cannot appear to close its own quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceSettingsRead,
    ::testing::Values(
        SettingsCase{"NothingSet", {}, 0, 0, {}},
        SettingsCase{"TracingOn", {{"ZORVIK_TRACE", "1"}}, 1, 0, {}},
        SettingsCase{"AnyNonZeroIsOn", {{"ZORVIK_TRACE", "0x20"}}, 1, 0, {}},
        SettingsCase{"ExplicitZeroIsOff", {{"ZORVIK_TRACE", "0"}}, 0, 0, {}},
        SettingsCase{"BothSet", {{"ZORVIK_TRACE", "1"}, {"ZORVIK_TRACE_DUMP", "64"}}, 1, 64, {}},
        SettingsCase{"DumpKeepsAll32Bits",
                     {{"ZORVIK_TRACE", "1"}, {"ZORVIK_TRACE_DUMP", "0xFFFF0010"}},
                     1,
                     static_cast<int32_t>(0xFFFF0010u),
                     {}},
        SettingsCase{
            "EmptyValuesCountAsUnset", {{"ZORVIK_TRACE", ""}, {"ZORVIK_TRACE_DUMP", ""}}, 0, 0, {}},
        SettingsCase{"MalformedTraceIsIgnored",
                     {{"ZORVIK_TRACE", "yes"}, {"ZORVIK_TRACE_DUMP", "16"}},
                     0,
                     16,
                     {"ZORVIK_TRACE=\"yes\""}},
        SettingsCase{"MalformedDumpIsIgnored",
                     {{"ZORVIK_TRACE", "1"}, {"ZORVIK_TRACE_DUMP", "lots"}},
                     1,
                     0,
                     {"ZORVIK_TRACE_DUMP=\"lots\""}},
        SettingsCase{"BothMalformedAreBothReported",
                     {{"ZORVIK_TRACE", "-1"}, {"ZORVIK_TRACE_DUMP", "0x"}},
                     0,
                     0,
                     {"ZORVIK_TRACE=\"-1\"", "ZORVIK_TRACE_DUMP=\"0x\""}},
        SettingsCase{"OverflowIsMalformed",
                     {{"ZORVIK_TRACE_DUMP", "4294967296"}},
                     0,
                     0,
                     {"ZORVIK_TRACE_DUMP=\"4294967296\""}},
        SettingsCase{"ControlCharactersAreShownEscaped",
                     {{"ZORVIK_TRACE", "\x1b[2J\"\\"}},
                     0,
                     0,
                     {"ZORVIK_TRACE=\"\\x1B[2J\\x22\\x5C\""}}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

// A plain TEST registers under TraceSettingsRead, while the table rows run under
// Cases/TraceSettingsRead, so sharing the name does not mix the two fixtures.
TEST(TraceSettingsRead, ProblemsNeverCarryRawControlCharacters) {
    Environment environment = {{"ZORVIK_TRACE", "a\x1b\x07\n\rb"}};
    std::string problems;
    readTraceSettings(lookupIn(environment), &problems);
    // Stops here on an empty report: the loop below would pass without checking anything, and
    // back() on an empty string is undefined.
    ASSERT_FALSE(problems.empty());
    // Only the final line end of the report itself.
    for (size_t i = 0; i + 1 < problems.size(); ++i) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // fail this check though they are not control characters.
        EXPECT_GE(static_cast<unsigned char>(problems[i]), 0x20) << "at " << i;
    }
    EXPECT_EQ(problems.back(), '\n');
}

// The report is optional, and one bad value does not spoil the other: "on" leaves enabled at 0
// while the well-formed 8 is still taken.
TEST(TraceSettingsRead, WithoutAProblemsTextMalformedValuesAreStillIgnored) {
    Environment environment = {{"ZORVIK_TRACE", "on"}, {"ZORVIK_TRACE_DUMP", "8"}};
    TraceSettings settings = readTraceSettings(lookupIn(environment), nullptr);
    EXPECT_EQ(settings.enabled, 0);
    EXPECT_EQ(settings.dumpLimit, 8);
}

// Each GoogleTest case runs in its own process under CTest, so changing the
// environment here touches no other case; the variables are restored anyway.
class EnvironmentSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        save("ZORVIK_TRACE", &trace_);
        save("ZORVIK_TRACE_DUMP", &dump_);
    }
    void TearDown() override {
        restore("ZORVIK_TRACE", trace_);
        restore("ZORVIK_TRACE_DUMP", dump_);
    }

  private:
    // Copies the text, because the pointer from getenv may become invalid once a test calls
    // setenv. For an unset variable the optional stays empty, which restore relies on.
    static void save(const char* name, std::optional<std::string>* saved) {
        const char* value = getenv(name);
        if (value != nullptr) {
            *saved = value;
        }
    }
    // A variable that was unset is removed again rather than set to an empty text, so that getenv
    // gives null as before. The final 1 lets setenv overwrite what the test left behind.
    static void restore(const char* name, const std::optional<std::string>& saved) {
        if (saved) {
            setenv(name, saved->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    std::optional<std::string> trace_;
    std::optional<std::string> dump_;
};

TEST_F(EnvironmentSettings, ReadsTheProcessEnvironment) {
    setenv("ZORVIK_TRACE", "1", 1);
    setenv("ZORVIK_TRACE_DUMP", "0x40", 1);
    ::testing::internal::CaptureStderr();
    // Must run between the start of the capture and GetCapturedStderr, which ends it; output
    // written outside that span would not be seen.
    TraceSettings settings = zv::trace::readTraceSettingsFromEnvironment();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(settings.enabled, 1);
    EXPECT_EQ(settings.dumpLimit, 0x40);
}

TEST_F(EnvironmentSettings, ReportsAMalformedValueOnStandardError) {
    setenv("ZORVIK_TRACE", "true", 1);
    // Removes a value that may have been inherited from the calling shell; otherwise the expected
    // dumpLimit of 0 would depend on where the test is run.
    unsetenv("ZORVIK_TRACE_DUMP");
    ::testing::internal::CaptureStderr();
    TraceSettings settings = zv::trace::readTraceSettingsFromEnvironment();
    // Kept in a variable because reading the capture also ends it, and the text is needed both for
    // the search and for the failure message.
    std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find("ZORVIK_TRACE=\"true\""), std::string::npos) << reported;
    EXPECT_EQ(settings.enabled, 0);
    EXPECT_EQ(settings.dumpLimit, 0);
}

}  // namespace
