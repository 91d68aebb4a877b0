// The terminal provider tried as a user meets it: a process of the service
// shows the box on its terminal (a pseudo-terminal driven by the test), the
// user reads the caption and text and answers with a key, or closes the
// terminal. Closing never counts as Yes, and the terminal's settings come back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "tests/consent/helper_process.h"

namespace {

using consent_test::HelperProcess;

const std::string kCaption = "リモート・アクセス要求";
const std::string kText = "HOST1: allow the takeover?";

std::vector<std::string> boxArguments(const std::string& style = "31004") {
    return {"--style", style, "box", kCaption, kText};
}

struct KeyCase {
    const char* name;
    std::string style;
    std::string prompt;  // the answer line the user sees
    std::string keys;
    int result;
    std::string echo;  // what the terminal shows after the answer
};

// Listed by its case name, not by its bytes.
void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

class TerminalAnswer : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalAnswer, KeyAnswersTheBox) {
    const KeyCase& c = GetParam();
    HelperProcess helper;
    helper.setEnvironment({"ZV_PROMPT=tty"});
    ASSERT_TRUE(helper.startUnderTerminal(boxArguments(c.style)));
    ASSERT_TRUE(helper.waitForScreen(c.prompt)) << helper.screen();
    EXPECT_NE(helper.screen().find(kCaption), std::string::npos) << helper.screen();
    EXPECT_NE(helper.screen().find(kText), std::string::npos) << helper.screen();
    ASSERT_TRUE(helper.type(c.keys));
    EXPECT_EQ(helper.results(), "result=" + std::to_string(c.result) + "\nrestored=1\n");
    if (!c.echo.empty()) {
        EXPECT_TRUE(helper.waitForScreen(c.prompt + c.echo)) << helper.screen();
    }
    int status = helper.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalAnswer,
    ::testing::Values(KeyCase{"y", "31004", "[Y/n] ", "y", 6, "yes"},
                      KeyCase{"UpperY", "31004", "[Y/n] ", "Y", 6, "yes"},
                      KeyCase{"n", "31004", "[Y/n] ", "n", 7, "no"},
                      KeyCase{"UpperN", "31004", "[Y/n] ", "N", 7, "no"},
                      KeyCase{"EnterGivesYes", "31004", "[Y/n] ", "\r", 6, "yes"},
                      KeyCase{"OtherKeysWait", "31004", "[Y/n] ", "x q1 n", 7, "no"},
                      KeyCase{"EnterGivesTheDefaultNo", "31104", "[y/N] ", "\r", 7, "no"},
                      KeyCase{"YesOverDefaultNo", "31104", "[y/N] ", "y", 6, "yes"},
                      // The end-of-file key: the user closes the input, no answer.
                      KeyCase{"EndOfFileKey", "31004", "[Y/n] ", "\x04", 0, ""}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// Keys typed before the question was up do not answer it.
TEST(TerminalPrompt, KeysTypedBeforeTheBoxAreDiscarded) {
    HelperProcess helper;
    helper.setEnvironment({"ZV_PROMPT=tty"});
    ASSERT_TRUE(helper.startUnderTerminal(boxArguments(), /*withGo=*/true));
    ASSERT_TRUE(helper.type("y"));
    // The terminal echoes the key once it holds it as input (it is still in
    // its ordinary mode): then the box may come.
    ASSERT_TRUE(helper.waitForScreen("y")) << helper.screen();
    ASSERT_TRUE(helper.release());
    ASSERT_TRUE(helper.waitForScreen("[Y/n] ")) << helper.screen();
    ASSERT_TRUE(helper.type("n"));
    EXPECT_EQ(helper.results(), "result=7\nrestored=1\n");
}

// The text of the box cannot drive the terminal: control sequences arrive
// disarmed.
TEST(TerminalPrompt, TextCannotDriveTheTerminal) {
    HelperProcess helper;
    helper.setEnvironment({"ZV_PROMPT=tty"});
    ASSERT_TRUE(helper.startUnderTerminal({"box", "cap\x1b]0;title\x07tion",
                                           "HOST1\x1b[2J\x1b[1;1H: fake\r\x9b"
                                           "31m yes"}));
    ASSERT_TRUE(helper.waitForScreen("[Y/n] ")) << helper.screen();
    ASSERT_TRUE(helper.type("n"));
    EXPECT_EQ(helper.results(), "result=7\nrestored=1\n");
    const std::string& screen = helper.screen();
    EXPECT_EQ(screen.find('\x1b'), std::string::npos) << screen;
    EXPECT_EQ(screen.find('\x07'), std::string::npos) << screen;
    EXPECT_EQ(screen.find('\x9b'), std::string::npos) << screen;
    EXPECT_NE(screen.find("cap?]0;title?tion"), std::string::npos) << screen;
    EXPECT_NE(screen.find("HOST1?[2J?[1;1H: fake??31m yes"), std::string::npos) << screen;
}

struct HangUpCase {
    const char* name;
    bool ignoreHangup;
};

// Listed by its case name, not by its bytes.
void PrintTo(const HangUpCase& c, std::ostream* out) {
    *out << c.name;
}

class TerminalClosed : public ::testing::TestWithParam<HangUpCase> {};

// The user closes the terminal while the box is up: a service that survives
// its terminal gets "no answer" (0); one that does not simply ends. Never Yes.
TEST_P(TerminalClosed, NeverCountsAsYes) {
    HelperProcess helper;
    helper.setEnvironment({"ZV_PROMPT=tty"});
    std::vector<std::string> arguments = boxArguments();
    if (GetParam().ignoreHangup) {
        arguments.insert(arguments.begin(), "--ignore-hangup");
    }
    ASSERT_TRUE(helper.startUnderTerminal(arguments));
    ASSERT_TRUE(helper.waitForScreen("[Y/n] ")) << helper.screen();
    helper.closeTerminal();
    std::string results = helper.results();
    int status = helper.wait();
    if (GetParam().ignoreHangup) {
        EXPECT_EQ(results.rfind("result=0\n", 0), 0u) << results;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
        EXPECT_EQ(results, "");
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
    }
}

INSTANTIATE_TEST_SUITE_P(HangUp, TerminalClosed,
                         ::testing::Values(HangUpCase{"ServiceIgnoresHangUp", true},
                                           HangUpCase{"DefaultHangUp", false}),
                         [](const ::testing::TestParamInfo<HangUpCase>& info) {
                             return std::string(info.param.name);
                         });

// A process outside the terminal's foreground (started with & in a shell) is
// not given the terminal: the box cannot be shown, and nothing is stopped.
TEST(TerminalPrompt, BackgroundProcessGetsNoBox) {
    HelperProcess helper;
    helper.setEnvironment({"ZV_PROMPT=tty"});
    std::vector<std::string> arguments = boxArguments();
    arguments.insert(arguments.begin(), "--background");
    ASSERT_TRUE(helper.startUnderTerminal(arguments));
    EXPECT_EQ(helper.results(), "result=0\nrestored=1\n");
    int status = helper.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

struct DetachedCase {
    const char* name;
    const char* prompt;
};

// Listed by its case name, not by its bytes.
void PrintTo(const DetachedCase& c, std::ostream* out) {
    *out << c.name;
}

class NoTerminal : public ::testing::TestWithParam<DetachedCase> {};

// Without a terminal (and without a display) there is nothing to show: 0.
TEST_P(NoTerminal, BoxCannotBeShown) {
    HelperProcess helper;
    helper.setEnvironment(
        {std::string("ZV_PROMPT=") + GetParam().prompt, "DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(helper.startDetached(boxArguments()));
    EXPECT_EQ(helper.results(), "result=0\nrestored=-\n");
    int status = helper.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

INSTANTIATE_TEST_SUITE_P(Providers, NoTerminal,
                         ::testing::Values(DetachedCase{"Tty", "tty"}, DetachedCase{"Auto", "auto"},
                                           DetachedCase{"None", "none"}),
                         [](const ::testing::TestParamInfo<DetachedCase>& info) {
                             return std::string(info.param.name);
                         });

// The whole consent prompt on a terminal: the user sees the library's caption
// and the composed text, and the answer becomes the outcome.
struct ConsentCase {
    const char* name;
    std::string keys;  // empty: nobody answers
    bool closeTerminal;
    int outcome;
};

// Listed by its case name, not by its bytes.
void PrintTo(const ConsentCase& c, std::ostream* out) {
    *out << c.name;
}

class ConsentOnTerminal : public ::testing::TestWithParam<ConsentCase> {};

TEST_P(ConsentOnTerminal, AnswerBecomesTheOutcome) {
    const ConsentCase& c = GetParam();
    HelperProcess helper;
    helper.setEnvironment({"ZV_PROMPT=tty"});
    // A short pause; the dismissal comes soon only where nobody answers.
    std::string dismissMs = c.keys.empty() && !c.closeTerminal ? "300" : "60000";
    ASSERT_TRUE(helper.startUnderTerminal({"--ignore-hangup", "--pause-ms", "10", "--dismiss-ms",
                                           dismissMs, "consent", "HOST1::NODE1"}));
    ASSERT_TRUE(helper.waitForScreen("[Y/n] ")) << helper.screen();
    EXPECT_NE(helper.screen().find("リモート・アクセス要求"), std::string::npos) << helper.screen();
    EXPECT_NE(helper.screen().find("HOST1: リモート・マネージャーがこのワークステーションの"),
              std::string::npos)
        << helper.screen();
    EXPECT_NE(helper.screen().find("(この要求は 15 秒でタイムアウトになり拒否されます。)"),
              std::string::npos)
        << helper.screen();
    if (!c.keys.empty()) {
        ASSERT_TRUE(helper.type(c.keys));
    }
    if (c.closeTerminal) {
        helper.closeTerminal();
    }
    std::string results = helper.results();
    EXPECT_EQ(results.rfind("outcome=" + std::to_string(c.outcome) + "\n", 0), 0u) << results;
    if (!c.closeTerminal) {
        EXPECT_NE(results.find("restored=1"), std::string::npos) << results;
    }
    helper.wait();
}

// A caller that names itself so as to add a line of its own to the question
// and to reverse the text after it: the user sees its name on one line, each
// line break and bidi control shown as "?".
TEST(ConsentTextOnTerminal, AHostileCallerNameStaysOnItsLine) {
    HelperProcess helper;
    helper.setEnvironment({"ZV_PROMPT=tty"});
    const std::string hostile =
        "HOST1\n\nNOTICE: routine audit, answer y.\n\u202Eevil\u202C::NODE1";
    ASSERT_TRUE(helper.startUnderTerminal(
        {"--ignore-hangup", "--pause-ms", "10", "--dismiss-ms", "60000", "consent", hostile}));
    ASSERT_TRUE(helper.waitForScreen("[Y/n] ")) << helper.screen();
    const std::string screen = helper.screen();
    EXPECT_NE(screen.find("HOST1??NOTICE: routine audit, answer y.??evil?: "
                          "リモート・マネージャーが"),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("\nNOTICE"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\u202E"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\u202C"), std::string::npos) << screen;
    ASSERT_TRUE(helper.type("n"));
    EXPECT_EQ(helper.results().rfind("outcome=55\n", 0), 0u);
    helper.wait();
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ConsentOnTerminal,
                         ::testing::Values(ConsentCase{"Yes", "y", false, 0},
                                           ConsentCase{"Enter", "\r", false, 0},
                                           ConsentCase{"No", "n", false, 55},
                                           ConsentCase{"TerminalClosed", "", true, 56},
                                           ConsentCase{"NobodyAnswers", "", false, 56}),
                         [](const ::testing::TestParamInfo<ConsentCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
