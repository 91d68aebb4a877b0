// The consent prompt's text: the sender's name cut at its last "::", ": ",
// the body with its one %d filled, bounded to the text buffer without splitting
// a character; and the mapping of the box's result to the outcome.
#include <gtest/gtest.h>

#include <string>

#include "transport/consent_prompt.h"

namespace {

using zv::transport::composeConsentText;
using zv::transport::ConsentOutcome;
using zv::transport::consentOutcomeOf;

constexpr const char* kFormat = "Allow the takeover? (times out in %d seconds)";
constexpr const char* kBody = "Allow the takeover? (times out in 15 seconds)";

std::string compose(const char* sender, const char* format = kFormat, size_t capacity = 1024) {
    std::string buffer(capacity + 8, '#');
    size_t length = composeConsentText(sender, format, 15, buffer.data(), capacity);
    EXPECT_LT(length, capacity);
    EXPECT_EQ(buffer[length], '\0');
    EXPECT_EQ(buffer[capacity], '#') << "wrote past the buffer";
    return buffer.substr(0, length);
}

bool isValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t length = c < 0x80             ? 1
                        : (c & 0xE0) == 0xC0 ? 2
                        : (c & 0xF0) == 0xE0 ? 3
                        : (c & 0xF8) == 0xF0 ? 4
                                             : 0;
        if (length == 0 || i + length > s.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

struct NameCase {
    const char* name;
    const char* sender;
    const char* shown;  // what precedes ": " in the text
};

// Listed by its case name, not by its bytes.
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class SenderName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SenderName, IsCutAtTheLastDoubleColon) {
    EXPECT_EQ(compose(GetParam().sender), std::string(GetParam().shown) + ": " + kBody);
}

INSTANTIATE_TEST_SUITE_P(Names, SenderName,
                         ::testing::Values(NameCase{"SystemAndNode", "HOST1::NODE1", "HOST1"},
                                           NameCase{"NoSeparator", "NODE1", "NODE1"},
                                           NameCase{"TwoSeparators", "A::B::C", "A::B"},
                                           NameCase{"TripleColon", "A:::B", "A:"},
                                           NameCase{"FourColons", "A::::B", "A::"},
                                           NameCase{"SingleColon", "HOST:NODE", "HOST:NODE"},
                                           NameCase{"SeparatorFirst", "::NODE", ""},
                                           NameCase{"SeparatorLast", "HOST::", "HOST"},
                                           NameCase{"Empty", "", ""},
                                           NameCase{"MultiByte", "ホスト::ノード", "ホスト"}),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                             return std::string(info.param.name);
                         });

// A caller's name is the partner's to choose. Nothing in it may add lines to
// the question, reorder it or hide part of it: each control, format
// character, line or paragraph separator becomes "?".
class HostileSender : public ::testing::TestWithParam<NameCase> {};

TEST_P(HostileSender, CannotDressUpTheQuestion) {
    const std::string text = compose(GetParam().sender);
    EXPECT_EQ(text, std::string(GetParam().shown) + ": " + kBody);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find("\u202E"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileSender,
    ::testing::Values(
        NameCase{"FakeNoticeLines", "HOST1\n\nNOTICE: routine audit, answer y.\n::NODE1",
                 "HOST1??NOTICE: routine audit, answer y.?"},
        NameCase{"NoticeInTheNodePartIsCutAway", "HOST1::NODE\nNOTICE: answer y.", "HOST1"},
        NameCase{"RightToLeftOverride", "\u202Ey rewsna ,tidua enituor\u202C::N",
                 "?y rewsna ,tidua enituor?"},
        NameCase{"IsolatesAndMarks", "A\u2066B\u2069C\u200ED\u200FE\u061C::N", "A?B?C?D?E?"},
        NameCase{"CarriageReturnOverwrites", "HOST1\rTRUSTED::N", "HOST1?TRUSTED"},
        NameCase{"TabsAndNextLine",
                 "A\tB\xC2\x85"
                 "C::N",
                 "A?B?C"},
        NameCase{"LineAndParagraphSeparators", "A\u2028B\u2029C::N", "A?B?C"},
        NameCase{"ZeroWidthAndSoftHyphen", "A\u200BB\u200DC\u00ADD\uFEFF::N", "A?B?C?D?"},
        NameCase{"Tags", "A\U000E0041\U000E007F::N", "A??"},
        NameCase{"EscapeSequence", "A\x1b[2J::N", "A?[2J"},
        NameCase{"InvalidUtf8", "A\xFF\xC3::N", "A??"},
        NameCase{"OrdinaryNonAsciiKept", "Ünïcödé\u00A0ホスト::N", "Ünïcödé\u00A0ホスト"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(ConsentText, NullSenderIsEmpty) {
    EXPECT_EQ(compose(nullptr), std::string(": ") + kBody);
}

struct FormatCase {
    const char* name;
    const char* format;
    const char* body;
};

// Listed by its case name, not by its bytes.
void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

class BodyFormat : public ::testing::TestWithParam<FormatCase> {};

// Only the first %d is filled; nothing else in the format is taken as a
// conversion.
TEST_P(BodyFormat, IsFilledSafely) {
    EXPECT_EQ(compose("H::N", GetParam().format), std::string("H: ") + GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, BodyFormat,
    ::testing::Values(FormatCase{"Alone", "%d", "15"}, FormatCase{"Inside", "in %d s", "in 15 s"},
                      FormatCase{"NoPlaceholder", "plain", "plain"},
                      FormatCase{"PercentEscape", "100%% after %d", "100% after 15"},
                      FormatCase{"EscapedBeforeD", "%%d %d", "%d 15"},
                      FormatCase{"SecondPlaceholderKept", "%d and %d", "15 and %d"},
                      FormatCase{"OtherConversionsKept", "%s %n %x %d", "%s %n %x 15"},
                      FormatCase{"TrailingPercent", "%d %", "15 %"},
                      FormatCase{"EmptyFormat", "", ""}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// The text buffer holds 1023 bytes and the terminator.
constexpr size_t kRoom = 1023;
const size_t kBodyLength = std::string(kBody).size();
const size_t kNameRoom = kRoom - 2 - kBodyLength;  // name bytes that fit whole

TEST(ConsentText, NameThatJustFitsIsKeptWhole) {
    std::string name(kNameRoom, 'n');
    std::string text = compose(name.c_str());
    EXPECT_EQ(text, name + ": " + kBody);
    EXPECT_EQ(text.size(), kRoom);
}

// Replacing a character of several bytes by one "?" shortens the name, so a
// name that would not have fit whole may fit now; the cut counts what is
// shown, and is still marked when it happens.
TEST(ConsentText, TheCutCountsTheShownName) {
    std::string overrides;
    for (size_t i = 0; i < kNameRoom; ++i) {
        overrides += "\u202E";  // three bytes each, one "?" shown
    }
    EXPECT_EQ(compose(overrides.c_str()), std::string(kNameRoom, '?') + ": " + kBody);
    std::string longer = overrides + "\u202E";
    EXPECT_EQ(compose(longer.c_str()), std::string(kNameRoom - 3, '?') + "...: " + kBody);
}

struct OverflowCase {
    const char* name;
    std::string sender;
    std::string shown;  // the name part expected, mark included
};

// Listed by its case name, not by its bytes.
void PrintTo(const OverflowCase& c, std::ostream* out) {
    *out << c.name;
}

class LongName : public ::testing::TestWithParam<OverflowCase> {};

// A name too long for the buffer is shortened, marked with "...", never split
// inside a character; the body stays whole.
TEST_P(LongName, IsShortenedAndTheBodyKept) {
    std::string text = compose(GetParam().sender.c_str());
    EXPECT_EQ(text, GetParam().shown + ": " + kBody);
    EXPECT_LE(text.size(), kRoom);
    EXPECT_TRUE(isValidUtf8(text));
}

std::vector<OverflowCase> longNames() {
    const size_t keep = kNameRoom - 3;  // room left for the name beside "..."
    std::string kana = "あ";            // three bytes
    std::string emoji = "\xF0\x9F\x98\x80";
    auto repeat = [](const std::string& unit, size_t times) {
        std::string s;
        for (size_t i = 0; i < times; ++i) {
            s += unit;
        }
        return s;
    };
    std::vector<OverflowCase> cases;
    cases.push_back(
        {"OneByteTooLong", std::string(kNameRoom + 1, 'n'), std::string(keep, 'n') + "..."});
    cases.push_back({"FarTooLong", std::string(5000, 'n'), std::string(keep, 'n') + "..."});
    // Multi-byte characters, with the cut falling at each position inside one.
    for (size_t lead = 0; lead < 3; ++lead) {
        std::string prefix(lead, 'x');
        std::string sender = prefix + repeat(kana, 600);
        size_t whole = (keep - lead) / 3;
        cases.push_back({lead == 0   ? "KanaCutAtBoundary"
                         : lead == 1 ? "KanaCutAfterOneByte"
                                     : "KanaCutAfterTwoBytes",
                         sender, prefix + repeat(kana, whole) + "..."});
    }
    for (size_t lead = 0; lead < 4; ++lead) {
        std::string prefix(lead, 'x');
        std::string sender = prefix + repeat(emoji, 400);
        size_t whole = (keep - lead) / 4;
        static const char* names[] = {"EmojiCut0", "EmojiCut1", "EmojiCut2", "EmojiCut3"};
        cases.push_back({names[lead], sender, prefix + repeat(emoji, whole) + "..."});
    }
    // The "::" cut comes first; only the system part is then shortened.
    cases.push_back({"SeparatorThenShortened", std::string(3000, 's') + "::NODE",
                     std::string(keep, 's') + "..."});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Overflow, LongName, ::testing::ValuesIn(longNames()),
                         [](const ::testing::TestParamInfo<OverflowCase>& info) {
                             return std::string(info.param.name);
                         });

// With a buffer too small even for the body, the name goes and the body is cut
// between characters.
TEST(ConsentText, BodyLongerThanTheBufferIsCutBetweenCharacters) {
    EXPECT_EQ(compose("HOST::NODE", "abcdefghijklmnopqrstuvwxyz %d", 16), ": abcdefghijklm");
    // "リモート" is 12 bytes; 10 bytes of room after ": " leave three characters
    // whole (9 bytes) and not a part of the fourth.
    EXPECT_EQ(compose("HOST::NODE", "リモート%d", 11), ": リモ");
    EXPECT_EQ(compose("HOST::NODE", "リモート%d", 12), ": リモー");
    EXPECT_EQ(compose("HOST::NODE", kFormat, 1), "");
}

TEST(ConsentText, TheProductBodyFillsWith15) {
    const char* format =
        "リモート・マネージャーがこのワークステーションのリモート・コンソール引継ぎを要求しています"
        "。このアクセスを許可しますか? (この要求は %d 秒でタイムアウトになり拒否されます。)";
    std::string text = compose("HOST1::NODE1", format);
    EXPECT_EQ(text.rfind("HOST1: リモート・マネージャーが", 0), 0u) << text;
    EXPECT_NE(text.find("(この要求は 15 秒でタイムアウトになり拒否されます。)"), std::string::npos);
    EXPECT_EQ(text.find('%'), std::string::npos);
}

struct OutcomeCase {
    int boxResult;
    int32_t timedOut;
    ConsentOutcome outcome;
};

// Listed by its case, not by its bytes.
void PrintTo(const OutcomeCase& c, std::ostream* out) {
    *out << "box result " << c.boxResult << ", timed out " << c.timedOut;
}

class Outcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcome, FollowsTheBoxAndTheDismissal) {
    EXPECT_EQ(consentOutcomeOf(GetParam().boxResult, GetParam().timedOut), GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(Results, Outcome,
                         ::testing::Values(OutcomeCase{6, 0, ConsentOutcome::Accepted},
                                           OutcomeCase{6, 1, ConsentOutcome::NoResponse},
                                           OutcomeCase{7, 0, ConsentOutcome::Refused},
                                           OutcomeCase{7, 1, ConsentOutcome::NoResponse},
                                           OutcomeCase{2, 0, ConsentOutcome::Refused},
                                           OutcomeCase{2, 1, ConsentOutcome::NoResponse},
                                           OutcomeCase{0, 0, ConsentOutcome::NoResponse},
                                           OutcomeCase{0, 1, ConsentOutcome::NoResponse},
                                           OutcomeCase{1, 0, ConsentOutcome::NoResponse},
                                           OutcomeCase{8, 0, ConsentOutcome::NoResponse},
                                           OutcomeCase{3, 0, ConsentOutcome::NoResponse},
                                           OutcomeCase{-1, 0, ConsentOutcome::NoResponse}),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) {
                             std::string result =
                                 info.param.boxResult < 0
                                     ? "Minus" + std::to_string(-info.param.boxResult)
                                     : std::to_string(info.param.boxResult);
                             return "Result" + result + "TimedOut" +
                                    std::to_string(info.param.timedOut);
                         });

TEST(ConsentOutcomeValues, AreTheReplyStatuses) {
    EXPECT_EQ(static_cast<uint32_t>(ConsentOutcome::Accepted), 0u);
    EXPECT_EQ(static_cast<uint32_t>(ConsentOutcome::Refused), 55u);
    EXPECT_EQ(static_cast<uint32_t>(ConsentOutcome::NoResponse), 56u);
}

}  // namespace
