// The desktop provider, with a stand-in for the dialog program: a small script
// named zenity first on PATH that records its arguments and ends the way the
// case asks. Shows that the program runs without a shell, that caption and text
// reach it as plain arguments, and how its end becomes the box's result.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/consent/helper_process.h"

namespace {

using consent_test::HelperProcess;

// The stand-in dialog. FAKE_DIALOG_MODE: "exit" (with FAKE_DIALOG_EXIT),
// "wait" (until killed) or "kill" (dies of a signal).
constexpr const char* kFakeDialog = R"(#!/bin/sh
echo $$ > "$FAKE_DIALOG_DIR/pid"
if [ -p "$FAKE_DIALOG_DIR/ready" ]; then
    echo up > "$FAKE_DIALOG_DIR/ready"
fi
for argument in "$@"; do
    printf '%s\n<end>\n' "$argument"
done > "$FAKE_DIALOG_DIR/arguments"
case "$FAKE_DIALOG_MODE" in
    wait) exec sleep 100000 ;;
    kill) kill -9 $$ ;;
esac
exit "${FAKE_DIALOG_EXIT:-0}"
)";

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

class DesktopPrompt : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/consent-desktop-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        binDir_ = dir_ + "/bin";
        ASSERT_EQ(::mkdir(binDir_.c_str(), 0700), 0);
        std::string program = binDir_ + "/zenity";
        std::ofstream(program) << kFakeDialog;
        ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
    }

    void TearDown() override {
        std::string pid = readFile(dir_ + "/pid");
        if (!pid.empty()) {
            ::kill(static_cast<pid_t>(std::atol(pid.c_str())), SIGKILL);
        }
        for (const char* name :
             {"/bin/zenity", "/bin", "/pid", "/arguments", "/touched", "/ready"}) {
            std::string path = dir_ + name;
            ::unlink(path.c_str());
            ::rmdir(path.c_str());
        }
        ::rmdir(dir_.c_str());
    }

    std::vector<std::string> environment(const std::string& prompt, const std::string& mode,
                                         int exitStatus = 0) const {
        return {"ZV_PROMPT=" + prompt,
                "DISPLAY=:97",
                "WAYLAND_DISPLAY=",
                "PATH=" + binDir_ + ":/usr/bin:/bin",
                "FAKE_DIALOG_DIR=" + dir_,
                "FAKE_DIALOG_MODE=" + mode,
                "FAKE_DIALOG_EXIT=" + std::to_string(exitStatus)};
    }

    // Runs the helper detached from any terminal; returns its results.
    std::string runBox(const std::vector<std::string>& environment,
                       const std::vector<std::string>& arguments) {
        HelperProcess helper;
        helper.setEnvironment(environment);
        EXPECT_TRUE(helper.startDetached(arguments));
        std::string results = helper.results();
        int status = helper.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return results;
    }

    std::vector<std::string> recordedArguments() const {
        std::vector<std::string> arguments;
        std::string text = readFile(dir_ + "/arguments");
        const std::string end = "\n<end>\n";
        for (size_t at = 0; at < text.size();) {
            size_t next = text.find(end, at);
            if (next == std::string::npos) {
                break;
            }
            arguments.push_back(text.substr(at, next - at));
            at = next + end.size();
        }
        return arguments;
    }

    std::string dir_;
    std::string binDir_;
};

struct ExitCase {
    const char* name;
    const char* mode;
    int exitStatus;
    int result;
};

// Listed by its case name, not by its bytes.
void PrintTo(const ExitCase& c, std::ostream* out) {
    *out << c.name;
}

class DialogEnd : public DesktopPrompt, public ::testing::WithParamInterface<ExitCase> {};

// 0 is Yes, 1 is No; any other end of the dialog is no answer, never Yes.
TEST_P(DialogEnd, GivesTheResult) {
    const ExitCase& c = GetParam();
    std::string results =
        runBox(environment("desktop", c.mode, c.exitStatus), {"box", "caption", "text"});
    EXPECT_EQ(results, "result=" + std::to_string(c.result) + "\nrestored=-\n");
    EXPECT_FALSE(recordedArguments().empty()) << "the dialog did not run";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DialogEnd,
    ::testing::Values(ExitCase{"Yes", "exit", 0, 6}, ExitCase{"No", "exit", 1, 7},
                      ExitCase{"TimedOut", "exit", 5, 0}, ExitCase{"Failed", "exit", 255, 0},
                      ExitCase{"OtherStatus", "exit", 2, 0},
                      ExitCase{"KilledBySignal", "kill", 0, 0}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// Caption and text are single arguments, never read by a shell or as markup.
TEST_F(DesktopPrompt, CaptionAndTextArePlainArguments) {
    std::string caption = "Cap $(touch " + dir_ + "/touched) `id`";
    std::string text =
        "HOST1: <b>bold</b> ; touch " + dir_ + "/touched & \"q\" 'q' \\n --help\nend";
    std::string results = runBox(environment("desktop", "exit", 1), {"box", caption, text});
    EXPECT_EQ(results, "result=7\nrestored=-\n");
    std::vector<std::string> arguments = recordedArguments();
    std::vector<std::string> expected = {"--question", "--no-markup", "--title=" + caption,
                                         "--text=" + text};
    EXPECT_EQ(arguments, expected);
    EXPECT_FALSE(exists(dir_ + "/touched"));
}

TEST_F(DesktopPrompt, DefaultNoIsPassedOn) {
    runBox(environment("desktop", "exit", 0), {"--style", "31104", "box", "caption", "text"});
    std::vector<std::string> arguments = recordedArguments();
    ASSERT_FALSE(arguments.empty());
    EXPECT_EQ(arguments.back(), "--default-cancel");
}

// The box closed by a command while the dialog is up takes the dialog down.
TEST_F(DesktopPrompt, ClosedFromElsewhereEndsTheDialog) {
    std::string ready = dir_ + "/ready";
    ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
    HelperProcess helper;
    helper.setEnvironment(environment("desktop", "wait"));
    ASSERT_TRUE(helper.startDetached({"--close-with", "7", "box", "caption", "text"}, true));
    // Opening the FIFO waits for the dialog to open it: then it is up.
    EXPECT_FALSE(readFile(ready).empty());
    ASSERT_TRUE(helper.release());
    EXPECT_EQ(helper.results(), "result=7\nrestored=-\n");
    int status = helper.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string pid = readFile(dir_ + "/pid");
    ASSERT_FALSE(pid.empty());
    EXPECT_EQ(::kill(static_cast<pid_t>(std::atol(pid.c_str())), 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

struct AvailabilityCase {
    const char* name;
    const char* prompt;
    const char* display;
    const char* wayland;
    bool withProgram;
    bool dialogRuns;
    int result;
};

// Listed by its case name, not by its bytes.
void PrintTo(const AvailabilityCase& c, std::ostream* out) {
    *out << c.name;
}

class DesktopAvailability : public DesktopPrompt,
                            public ::testing::WithParamInterface<AvailabilityCase> {};

// The dialog is used only with a display and the program; otherwise (no
// terminal either, the helper runs detached) the box cannot be shown.
TEST_P(DesktopAvailability, DecidesWhetherTheDialogRuns) {
    const AvailabilityCase& c = GetParam();
    std::vector<std::string> env = environment(c.prompt, "exit", 0);
    env[1] = std::string("DISPLAY=") + c.display;
    env[2] = std::string("WAYLAND_DISPLAY=") + c.wayland;
    if (!c.withProgram) {
        env[3] = "PATH=" + dir_;  // a directory without the program
    }
    std::string results = runBox(env, {"box", "caption", "text"});
    EXPECT_EQ(results, "result=" + std::to_string(c.result) + "\nrestored=-\n");
    EXPECT_EQ(!recordedArguments().empty(), c.dialogRuns);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopAvailability,
    ::testing::Values(AvailabilityCase{"X11", "desktop", ":97", "", true, true, 6},
                      AvailabilityCase{"Wayland", "desktop", "", "wayland-9", true, true, 6},
                      AvailabilityCase{"NoDisplay", "desktop", "", "", true, false, 0},
                      AvailabilityCase{"NoProgram", "desktop", ":97", "", false, false, 0},
                      AvailabilityCase{"AutoPrefersDesktop", "auto", ":97", "", true, true, 6},
                      AvailabilityCase{"AutoWithoutDisplay", "auto", "", "", true, false, 0}),
    [](const ::testing::TestParamInfo<AvailabilityCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
