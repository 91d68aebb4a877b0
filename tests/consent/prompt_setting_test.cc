// The ZV_PROMPT values the box accepts, and the filter that keeps a box's text
// from acting on the terminal.
#include <gtest/gtest.h>

#include <string>

#include "platform/message_box.h"
#include "platform/prompt_provider.h"
#include "tests/consent/case_name.h"

namespace {

using consent_test::caseName;

using zv::platform::displayableText;
using zv::platform::parsePromptSetting;
using zv::platform::PromptSetting;
using Kind = PromptSetting::Kind;
using Answer = PromptSetting::Answer;

// One accepted spelling and the fields it should parse into. For kinds other than kScript the
// answer and delay are only fillers, since the test does not compare them.
struct SettingCase {
    const char* text;
    Kind kind;
    Answer answer;
    uint32_t delayMs;
};

// Listed by its case, not by its bytes.
void PrintTo(const SettingCase& c, std::ostream* out) {
    *out << c.text;
}

class ValidSetting : public ::testing::TestWithParam<SettingCase> {};

// The parse is asserted rather than expected because the later checks read fields that mean
// something only after a successful parse.
TEST_P(ValidSetting, Parses) {
    PromptSetting setting;
    ASSERT_TRUE(parsePromptSetting(GetParam().text, &setting));
    EXPECT_EQ(setting.kind, GetParam().kind);
    // Only a script setting carries an answer and a delay, so the other kinds are judged by their
    // kind alone.
    if (setting.kind == Kind::kScript) {
        EXPECT_EQ(setting.scriptAnswer, GetParam().answer);
        EXPECT_EQ(setting.scriptDelayMs, GetParam().delayMs);
    }
}

// A script without "@" is expected to have delay 0, the same as an explicit "@0". The last value,
// 4294967295, is the largest a uint32_t holds, so it pins the upper end of the accepted range.
INSTANTIATE_TEST_SUITE_P(
    Values, ValidSetting,
    ::testing::Values(SettingCase{"auto", Kind::kAuto, Answer::kNever, 0},
                      SettingCase{"tty", Kind::kTty, Answer::kNever, 0},
                      SettingCase{"desktop", Kind::kDesktop, Answer::kNever, 0},
                      SettingCase{"none", Kind::kNone, Answer::kNever, 0},
                      SettingCase{"script:yes", Kind::kScript, Answer::kYes, 0},
                      SettingCase{"script:no", Kind::kScript, Answer::kNo, 0},
                      SettingCase{"script:never", Kind::kScript, Answer::kNever, 0},
                      SettingCase{"script:yes@250", Kind::kScript, Answer::kYes, 250},
                      SettingCase{"script:no@0", Kind::kScript, Answer::kNo, 0},
                      SettingCase{"script:no@4294967295", Kind::kScript, Answer::kNo, 4294967295u}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return caseName(info.param.text); });

class MalformedSetting : public ::testing::TestWithParam<const char*> {};

// Nothing is guessed: a malformed value is refused and the setting kept.
TEST_P(MalformedSetting, IsRefused) {
    PromptSetting setting;
    // Preset to a kind that no value in the list spells, so a parser that wrote its result before
    // finding the error would be noticed.
    setting.kind = Kind::kNone;
    EXPECT_FALSE(parsePromptSetting(GetParam(), &setting));
    EXPECT_EQ(setting.kind, Kind::kNone);
    EXPECT_FALSE(zv::platform::setPromptProviderForTesting(GetParam()));
}

// Matching is exact: case, surrounding blanks and trailing characters all count. 4294967296 is one
// more than a uint32_t holds and must be refused, not wrapped round to a delay of 0.
INSTANTIATE_TEST_SUITE_P(Values, MalformedSetting,
                         ::testing::Values("", "AUTO", "Tty", " tty", "tty ", "script",
                                           "script:", "script:maybe", "script:YES", "script:yes@",
                                           "script:yes@-1", "script:yes@1.5", "script:yes@10ms",
                                           "script:yes@4294967296", "script:yes@@1", "yes",
                                           "desktop,tty"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // GoogleTest needs a unique, non-empty name for each case. The index
                             // keeps names apart even where the texts differ only in characters a
                             // test name cannot hold, such as " tty" and "tty ".
                             return "Case" + std::to_string(info.index) + "_" +
                                    caseName(info.param);
                         });

struct TextCase {
    const char* name;
    std::string text;
    std::string shown;
};

// Listed by its case name, not by its bytes.
void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

class DisplayableText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DisplayableText, KeepsTextAndDisarmsControls) {
    // The text goes in as a C string, so a case with an embedded NUL would be cut off there.
    EXPECT_EQ(displayableText(GetParam().text.c_str()), GetParam().shown);
}

// Each byte of a disarmed or invalid sequence becomes its own "?": the C1 control C2 9B gives two,
// the surrogate ED A0 80 three, and F4 90 80 80, which would be U+110000, four. Only the control
// itself is replaced, so "\x1b[2J" stays readable as "?[2J". C2 9F and C2 A0 mark the border:
// U+009F is the last C1 control, U+00A0 the first character kept after it. The literal is split
// after \x9B because a hex escape would otherwise take in the digits "31".
INSTANTIATE_TEST_SUITE_P(
    Texts, DisplayableText,
    ::testing::Values(TextCase{"Plain", "HOST1: allow? (15 s)", "HOST1: allow? (15 s)"},
                      TextCase{"NewlineAndTab", "a\nb\tc", "a\nb\tc"},
                      TextCase{"Japanese", "リモート・アクセス要求", "リモート・アクセス要求"},
                      TextCase{"FourByte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                      TextCase{"EscapeSequence", "x\x1b[2Jy", "x?[2Jy"},
                      TextCase{"TitleSequence", "\x1b]0;owned\x07", "?]0;owned?"},
                      TextCase{"CarriageReturn", "Yes\rNo", "Yes?No"},
                      TextCase{"Backspace", "ab\bc", "ab?c"}, TextCase{"Delete", "a\x7f", "a?"},
                      TextCase{"C1Csi",
                               "a\xC2\x9B"
                               "31m",
                               "a?"
                               "?"
                               "31m"},
                      TextCase{"C1Last", "\xC2\x9F", "??"},
                      TextCase{"LatinKept", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
                      TextCase{"LoneContinuation", "\x80x", "?x"},
                      TextCase{"InvalidLead", "\xFFx", "?x"},
                      TextCase{"Overlong", "\xC0\xAF", "??"},
                      TextCase{"Surrogate", "\xED\xA0\x80", "???"},
                      TextCase{"BeyondUnicode", "\xF4\x90\x80\x80", "????"},
                      TextCase{"Truncated", "ab\xE3\x83", "ab??"}, TextCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// A null pointer is accepted and gives the same result as an empty text.
TEST(DisplayableTextNull, IsEmpty) {
    EXPECT_EQ(displayableText(nullptr), "");
}

}  // namespace
