// Splitting text into switches, words and their values.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/hostenv/test_support.h"

namespace zv::hostenv::testing {
namespace {

// An absent value differs from an empty one, and OptionCall's comparison keeps the two apart:
// "/INIT" must give NO_VALUE, while "/S:" must give "".
const std::optional<std::string> NO_VALUE = std::nullopt;

struct TokenCase {
    const char* label;
    // Handed over through c_str(), so a case cannot hold a zero byte: the text would end there.
    std::string text;
    std::vector<OptionCall> expected;
};

// Listed by its case name, not by its bytes.
void PrintTo(const TokenCase& c, std::ostream* out) {
    *out << c.label;
}

class ParseTextTokens : public ::testing::TestWithParam<TokenCase> {};

// The whole list is compared in order, so an extra, lost or swapped call fails the case. The flag
// check shows that no text in the table is taken for a response file, not even "a@b".
TEST_P(ParseTextTokens, GivesTheseOptionCalls) {
    FakeHostServices services;
    RecordingCommandLine record(services);
    record.parseText(GetParam().text.c_str());
    EXPECT_EQ(record.calls, GetParam().expected) << GetParam().text;
    EXPECT_EQ(record.responseFileFailed, 0);
}

// In "/S:a\"b c\"d e" the quotes open inside the value and protect the space, "d" joins on after
// they close, and the next space ends the switch. That gives S with "ab cd", then the word "e"
// under an empty name. A word differs from a switch value in that minus and slash do not end it.
const TokenCase TOKEN_CASES[] = {
    {"EmptyText", "", {}},
    {"OnlyWhiteSpace", " \t\n\v\f\r ", {}},
    {"SlashAndMinusBothIntroduceSwitches", "/n:Node1 -L:Local1", {{"n", "Node1"}, {"L", "Local1"}}},
    {"MinusEndsASwitch", "/N:node-1", {{"N", "node"}, {"1", NO_VALUE}}},
    {"SlashEndsASwitch", "/S:a/b", {{"S", "a"}, {"b", NO_VALUE}}},
    {"QuotedMinusStaysInTheValue", "/N:\"node-1\"", {{"N", "node-1"}}},
    {"UnquotedPathValueSplitsAtSlashes",
     "/NDP:/srv/data",
     {{"NDP", ""}, {"srv", NO_VALUE}, {"data", NO_VALUE}}},
    {"QuotedSlashStaysInTheValue", "/S:\"a/b\"", {{"S", "a/b"}}},
    {"SwitchesWithoutSpaceBetween", "-a-b/c", {{"a", NO_VALUE}, {"b", NO_VALUE}, {"c", NO_VALUE}}},
    {"SwitchWithoutColonHasNoValue", "/INIT", {{"INIT", NO_VALUE}}},
    {"ColonWithNothingAfterIsAnEmptyValue", "/S:", {{"S", ""}}},
    {"EmptyNameBeforeColon", "/:v", {{"", "v"}}},
    {"ValueKeepsFurtherColons", "/S:x:y:z", {{"S", "x:y:z"}}},
    {"LoneSwitchCharacter", "- /", {{"", NO_VALUE}, {"", NO_VALUE}}},
    {"DoubleMinus", "--x", {{"", NO_VALUE}, {"x", NO_VALUE}}},
    {"DoubledQuoteInsideQuotesIsOneQuote", "/S:\"a \"\"q\"\" b\"", {{"S", "a \"q\" b"}}},
    {"DoubledQuoteOutsideQuotesIsNothing", "/S:a\"\"b", {{"S", "ab"}}},
    {"QuotesOpenAndCloseWithinAValue", "/S:a\"b c\"d e", {{"S", "ab cd"}, {"", "e"}}},
    {"QuotedNameAndValue", "/\"S:Remote desk \"\"7\"\"\"", {{"S", "Remote desk \"7\""}}},
    {"UnclosedQuoteEndsAtTextEnd", "/S:\"abc -L:x", {{"S", "abc -L:x"}}},
    {"QuotedWhiteSpaceIsKept", "/S:\"a\tb\nc\"", {{"S", "a\tb\nc"}}},
    {"EveryWhiteSpaceSeparates",
     "/A\t/B\n/C\v/D\f/E\r/F",
     {{"A", NO_VALUE},
      {"B", NO_VALUE},
      {"C", NO_VALUE},
      {"D", NO_VALUE},
      {"E", NO_VALUE},
      {"F", NO_VALUE}}},
    {"HighBytesAreNotWhiteSpace",
     "/S:a\xA0"
     "b\x85"
     "c",
     {{"S",
       "a\xA0"
       "b\x85"
       "c"}}},
    {"WordIsGivenWithEmptyName", "file.txt", {{"", "file.txt"}}},
    {"WordDoesNotEndAtMinusOrSlash", "a/b-c", {{"", "a/b-c"}}},
    {"WordWithAtInside", "a@b", {{"", "a@b"}}},
    {"EmptyQuotedWord", "\"\"", {{"", ""}}},
    {"QuotedWordWithSpace", "\"two words\" next", {{"", "two words"}, {"", "next"}}},
    {"WordThenSwitch", "word /N:A", {{"", "word"}, {"N", "A"}}},
};

// The label becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, ParseTextTokens, ::testing::ValuesIn(TOKEN_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ParseText, NullTextIsEmpty) {
    FakeHostServices services;
    RecordingCommandLine record(services);
    record.parseText(nullptr);
    EXPECT_TRUE(record.calls.empty());
}

TEST(ParseText, TokenStartPointsAtEachTokenOnlyWhileItIsHandled) {
    FakeHostServices services;
    RecordingCommandLine record(services);
    // A named array, because the expectations compare addresses inside it. The blanks put "/A" at
    // offset 2, "word" at 6 and "-B" at 12.
    const char text[] = "  /A  word  -B:\"x y\"";
    record.parseText(text);
    ASSERT_EQ(record.tokenStarts.size(), 3u);
    EXPECT_EQ(record.tokenStarts[0], text + 2);
    EXPECT_EQ(record.tokenStarts[1], text + 6);
    EXPECT_EQ(record.tokenStarts[2], text + 12);
    // Once parsing is over the pointer is null again, so it cannot outlive the text it pointed
    // into.
    EXPECT_EQ(record.tokenStart, nullptr);
}

TEST(ParseText, StopParsingEndsBeforeTheNextToken) {
    FakeHostServices services;
    RecordingCommandLine record(services);
    // The recorder sets stopParsing after it has stored the option, so STOP itself still appears
    // among the calls.
    record.stopAfter = "STOP";
    record.parseText("/L:a /STOP /S:b");
    EXPECT_EQ(record.calls, (std::vector<OptionCall>{{"L", "a"}, {"STOP", NO_VALUE}}));
    EXPECT_FALSE(record.optionS.has_value());
}

TEST(ParseText, StopParsingSetBeforehandParsesNothing) {
    FakeHostServices services;
    RecordingCommandLine record(services);
    // parseText does not reset this on entry; a record that was stopped stays stopped for later
    // texts.
    record.stopParsing = 1;
    record.parseText("/N:A");
    EXPECT_TRUE(record.calls.empty());
}

TEST(ParseText, LongTextWithManyTokens) {
    FakeHostServices services;
    RecordingCommandLine record(services);
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += "/L:" + std::to_string(i) + " ";
    }
    record.parseText(text.c_str());
    EXPECT_EQ(record.calls.size(), 2000u);
    // Later values replace earlier ones, so the last of the 2000 numbers, counted from 0, remains.
    EXPECT_EQ(record.optionL, "1999");
}

}  // namespace
}  // namespace zv::hostenv::testing
