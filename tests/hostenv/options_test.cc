// What each option stores in the record.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "tests/hostenv/test_support.h"

namespace zv::hostenv::testing {
namespace {

using Text = CommandLine::Text;

// Every field of a record, so that "nothing changed" can be checked whole.
void expectUntouched(const CommandLine& record) {
    EXPECT_EQ(record.remoteMode, 0);
    EXPECT_EQ(record.managerFlag, 0);
    EXPECT_EQ(record.initFlag, 0);
    // The one number here whose untouched value is 1 and not 0.
    EXPECT_EQ(record.dataDirectoryOk, 1);
    EXPECT_EQ(record.stopParsing, 0);
    EXPECT_EQ(record.responseFileFailed, 0);
    for (const Text* text :
         {&record.optionN, &record.optionN2, &record.optionN3, &record.optionL, &record.optionR,
          &record.programDirectory, &record.currentDirectory, &record.optionS, &record.optionUID,
          &record.arguments, &record.optionMN, &record.optionGN, &record.dataDirectory}) {
        // The streamed text is evaluated only when the check fails, that is when the optional
        // holds a value, so an empty one is never dereferenced.
        EXPECT_FALSE(text->has_value()) << **text;
    }
}

TEST(Options, NewRecordHoldsNothing) {
    FakeHostServices services;
    CommandLine record(0, services);
    expectUntouched(record);
    EXPECT_EQ(record.tokenStart, nullptr);
    EXPECT_EQ(services.calls, 0);  // parseNow 0 asks the system nothing
}

// The member pointer lets one test body check a different field for each option name.
struct TextOptionCase {
    const char* name;
    Text CommandLine::*field;
};

// Listed by its case name, not by its bytes.
void PrintTo(const TextOptionCase& c, std::ostream* out) {
    *out << c.name;
}

class PlainTextOption : public ::testing::TestWithParam<TextOptionCase> {};

// onOption receives name and value already separated, so colons inside the value must survive.
// remoteMode is checked because only the node options may set it.
TEST_P(PlainTextOption, StoresTheValueWhateverTheCase) {
    const TextOptionCase& c = GetParam();
    std::string lower = c.name;
    for (char& ch : lower) {
        // tolower is undefined for negative values other than EOF, which a plain char can hold,
        // hence the cast to unsigned char first.
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    for (const std::string& spelt : {std::string(c.name), lower}) {
        FakeHostServices services;
        CommandLine record(0, services);
        record.onOption(spelt.c_str(), "value:with:colons");
        EXPECT_EQ(record.*c.field, "value:with:colons") << spelt;
        EXPECT_EQ(record.remoteMode, 0) << spelt;
    }
}

// For L the text is "/L:first -L:second", which also shows that slash and minus both start a
// switch.
TEST_P(PlainTextOption, GivenAgainReplacesTheEarlierValue) {
    FakeHostServices services;
    CommandLine record(0, services);
    std::string text =
        std::string("/") + GetParam().name + ":first -" + GetParam().name + ":second";
    record.parseText(text.c_str());
    EXPECT_EQ(record.*GetParam().field, "second");
}

// A null value stands for a switch given without a colon. It must leave the field absent, not
// store an empty text.
TEST_P(PlainTextOption, WithoutValueIsIgnored) {
    FakeHostServices services;
    CommandLine record(0, services);
    record.onOption(GetParam().name, nullptr);
    expectUntouched(record);
}

// N, N2 and N3 are left out because they also set remoteMode, which the tests above expect to stay
// 0. The names double as test names.
const TextOptionCase TEXT_OPTIONS[] = {
    {"L", &CommandLine::optionL},         {"R", &CommandLine::optionR},
    {"S", &CommandLine::optionS},         {"UID", &CommandLine::optionUID},
    {"MN", &CommandLine::optionMN},       {"GN", &CommandLine::optionGN},
    {"NDP", &CommandLine::dataDirectory},
};

INSTANTIATE_TEST_SUITE_P(Table, PlainTextOption, ::testing::ValuesIn(TEXT_OPTIONS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Options, NdpValueIsKeptAsGiven) {
    FakeHostServices services;
    CommandLine record(0, services);
    record.parseText("/NDP:\"/srv/data\"");        // a slash ends an unquoted switch
    EXPECT_EQ(record.dataDirectory, "/srv/data");  // no "/" appended, nothing entered
    EXPECT_TRUE(services.directoryChanges.empty());
}

TEST(Options, NodeSetsRemoteMode) {
    FakeHostServices services;
    CommandLine record(0, services);
    record.parseText("/n:Node1 -L:Local1");
    EXPECT_EQ(record.remoteMode, 1);
    EXPECT_EQ(record.optionN, "Node1");
    EXPECT_EQ(record.optionL, "Local1");
}

// Without a colon there is no value, so neither the node field nor remoteMode may change. Compare
// "/N:" further down, where the value is present but empty.
class NodeOptionWithoutValue : public ::testing::TestWithParam<const char*> {};

TEST_P(NodeOptionWithoutValue, LeavesRemoteModeOff) {
    FakeHostServices services;
    CommandLine record(0, services);
    record.parseText(GetParam());
    expectUntouched(record);
}

INSTANTIATE_TEST_SUITE_P(Table, NodeOptionWithoutValue, ::testing::Values("/N", "-n2", "/N3"));

// remoteMode follows the presence of a value, not its content: "/N:" stores an empty text and
// still turns it on.
TEST(Options, EmptyNodeValueStillSetsRemoteMode) {
    FakeHostServices services;
    CommandLine record(0, services);
    record.parseText("/N:");
    EXPECT_EQ(record.remoteMode, 1);
    EXPECT_EQ(record.optionN, "");
}

struct FlagCase {
    const char* text;
    int initFlag;
    int managerFlag;
};

// Listed by its case, not by its bytes.
void PrintTo(const FlagCase& c, std::ostream* out) {
    *out << c.text;
}

class FlagOption : public ::testing::TestWithParam<FlagCase> {};

// A value after the name makes no difference, so "/INIT:x" acts as "/INIT". Names are compared
// whole: neither the longer INITX nor the shorter MANAGE sets a flag.
TEST_P(FlagOption, SetsItsFlagWithOrWithoutValue) {
    FakeHostServices services;
    CommandLine record(0, services);
    record.parseText(GetParam().text);
    EXPECT_EQ(record.initFlag, GetParam().initFlag);
    EXPECT_EQ(record.managerFlag, GetParam().managerFlag);
    EXPECT_EQ(record.remoteMode, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, FlagOption,
                         ::testing::Values(FlagCase{"/INIT", 1, 0}, FlagCase{"/INIT:x", 1, 0},
                                           FlagCase{"-init", 1, 0}, FlagCase{"/MANAGER", 0, 1},
                                           FlagCase{"/Manager:yes", 0, 1},
                                           FlagCase{"/INIT /MANAGER", 1, 1},
                                           FlagCase{"/INITX /MANAGE", 0, 0}));

class IgnoredOption : public ::testing::TestWithParam<const char*> {};

TEST_P(IgnoredOption, ChangesNothing) {
    FakeHostServices services;
    CommandLine record(0, services);
    record.parseText(GetParam());
    expectUntouched(record);
}

// The rows cover names that are unknown or too long, an empty name, and words that are not
// switches. In "\"/N:A\"" the quote comes before the slash, so the text is a word and N is not
// set. Through parseText, "/XCL:49152" is only one more option without a field; the atom is looked
// up by parse().
INSTANTIATE_TEST_SUITE_P(Table, IgnoredOption,
                         ::testing::Values("/XCL:49152", "/N4:x", "/NN:x", "/LL:x", "/UIDX:x",
                                           "/:x", "N", "host.exe", "\"/N:A\"", "/"));

// A word that is not a switch arrives as a value under an empty name, and the base class then
// ignores it. A subclass can therefore see such words by overriding onOption.
TEST(Options, WordReachesOnOptionWithEmptyNameAndIsIgnored) {
    FakeHostServices services;
    RecordingCommandLine record(services);
    record.parseText("report.txt");
    EXPECT_EQ(record.calls, (std::vector<OptionCall>{{"", "report.txt"}}));
    expectUntouched(record);
}

}  // namespace
}  // namespace zv::hostenv::testing
