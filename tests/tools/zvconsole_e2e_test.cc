// zvconsole tried as a new user would: a serving side with consent on,
// answered through the prompt, and a console on a pseudo-terminal that the
// test types into. Connect, type a command and see its output, resize the
// window and see the shell know it, interrupt a command, leave in one of
// the ways a session ends, and find the terminal as it was before.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "tests/tools/pty_process.h"
#include "tests/tools/tool_process.h"

namespace zv::tooltest {
namespace {

// The remote shell's prompt, set through the serving side's environment so
// that the test can tell when the shell waits for the next line.
constexpr char kShellPrompt[] = "zv-prompt$ ";

// Settings a user might have chosen, so that "restored" means these and
// not merely some sane default: erase on Ctrl-H, no echo of control keys.
termios userSettings() {
    termios settings{};
    freshTerminalSettings(&settings);
    settings.c_cc[VERASE] = 0x08;
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    return settings;
}

void startServer(ToolProcess* server, const std::string& node, const char* prompt) {
    ToolLaunch launch;
    launch.program = "zvconsole";
    launch.arguments = {"serve", "--node", node, "--wait", "60"};
    launch.environment = {{"WZVIPC_FEATURES", "0x10"},
                          {"ZV_PROMPT", prompt},
                          {"SHELL", "/bin/sh"},
                          {"PS1", kShellPrompt}};
    launch.inputPath = "/dev/null";
    std::string error;
    ASSERT_TRUE(server->start(launch, &error)) << error;
    ASSERT_TRUE(server->waitForError("zvconsole: waiting for a console as " + node))
        << server->error();
}

void startConsole(PtyProcess* console, const std::string& partner, const termios& settings) {
    std::string error;
    ASSERT_TRUE(console->start("zvconsole",
                               {"connect", "--node", uniqueNodeName("console"), "--to", partner},
                               {{"TERM", "xterm"}}, settings, 30, 100, &error))
        << error;
}

enum class Leave {
    kShellExit,
    kShellExitStatus,
    kEscape,
    kSigint,
    kSigterm,
    kSighup,
    kServerInterrupted,
    kServerKilled
};

struct LeaveCase {
    const char* name;
    Leave how;
    int consoleStatus;
    const char* consoleSays;
    int serverStatus;
    const char* serverSays;
};

void PrintTo(const LeaveCase& c, std::ostream* out) {
    *out << c.name;
}

class ZvconsoleSession : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(ZvconsoleSession, WorksAndLeavesTheTerminalAsItWas) {
    const LeaveCase& c = GetParam();
    const std::string serverNode = uniqueNodeName("console-serve");
    const termios before = userSettings();
    ToolProcess server;
    PtyProcess console;
    startServer(&server, serverNode, "script:yes");
    startConsole(&console, serverNode, before);

    ASSERT_TRUE(console.waitForScreen("zvconsole: connected to " + serverNode)) << console.screen();
    termios during{};
    ASSERT_TRUE(console.settings(&during));
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "not in raw mode";

    // The quotes keep the echo of the typed line from matching the output.
    size_t from = console.screen().size();
    ASSERT_TRUE(console.type("echo hel''lo-$((6*7))\r"));
    ASSERT_TRUE(console.waitForScreen("hello-42", from)) << console.screen();

    from = console.screen().size();
    ASSERT_TRUE(console.resize(50, 132));
    ASSERT_TRUE(console.type("stty size\r"));
    ASSERT_TRUE(console.waitForScreen("50 132", from)) << console.screen();

    // Ctrl-C is a key for the remote shell, not a signal for the console:
    // it ends the remote command, and the shell asks for the next line. The
    // command is cat, so that the test knows it runs in the terminal's
    // foreground: the line typed to it shows twice, once as the terminal's
    // echo and once as what cat read.
    from = console.screen().size();
    ASSERT_TRUE(console.type("cat\r"));
    ASSERT_TRUE(console.type("zv-ready\r"));
    ASSERT_TRUE(console.waitForScreen("zv-ready", from)) << console.screen();
    from = console.screen().find("zv-ready", from) + 1;
    ASSERT_TRUE(console.waitForScreen("zv-ready", from)) << console.screen();
    from = console.screen().find("zv-ready", from);
    ASSERT_TRUE(console.type("\x03"));
    ASSERT_TRUE(console.waitForScreen(kShellPrompt, from)) << console.screen();
    from = console.screen().size();
    ASSERT_TRUE(console.type("echo af''ter-$((2+3))\r"));
    ASSERT_TRUE(console.waitForScreen("after-5", from)) << console.screen();

    switch (c.how) {
        case Leave::kShellExit:
            console.type("exit\r");
            break;
        case Leave::kShellExitStatus:
            console.type("exit 3\r");
            break;
        case Leave::kEscape:
            console.type("\x1dq");
            break;
        case Leave::kSigint:
            console.signal(SIGINT);  // from outside: the keyboard's Ctrl-C went to the shell
            break;
        case Leave::kSigterm:
            console.signal(SIGTERM);
            break;
        case Leave::kSighup:
            console.signal(SIGHUP);
            break;
        case Leave::kServerInterrupted:
            server.signal(SIGTERM);
            break;
        case Leave::kServerKilled:
            server.signal(SIGKILL);
            EXPECT_EQ(server.finish(), 128 + SIGKILL);
            console.type("x");  // the next key finds the partner gone
            break;
    }
    EXPECT_EQ(console.finish(), c.consoleStatus) << console.screen();
    EXPECT_NE(console.screen().find(c.consoleSays), std::string::npos) << console.screen();
    if (c.how != Leave::kServerKilled) {
        EXPECT_EQ(server.finish(), c.serverStatus) << server.error();
        EXPECT_NE(server.error().find(c.serverSays), std::string::npos) << server.error();
    }
    termios after{};
    ASSERT_TRUE(console.settings(&after));
    EXPECT_TRUE(sameTerminalSettings(before, after)) << "the terminal was not restored";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZvconsoleSession,
    ::testing::Values(
        LeaveCase{"shellExits", Leave::kShellExit, 0, "the remote shell exited with status 0", 0,
                  "the shell exited with status 0"},
        LeaveCase{"shellExitsWithAStatus", Leave::kShellExitStatus, 0,
                  "the remote shell exited with status 3", 0, "the shell exited with status 3"},
        LeaveCase{"escapeKeys", Leave::kEscape, 0, "you left the session", 0, "the console left"},
        LeaveCase{"sigint", Leave::kSigint, 128 + SIGINT, "connection ended: interrupted by SIGINT",
                  0, "the console left"},
        LeaveCase{"sigterm", Leave::kSigterm, 128 + SIGTERM,
                  "connection ended: interrupted by SIGTERM", 0, "the console left"},
        LeaveCase{"sighup", Leave::kSighup, 128 + SIGHUP, "connection ended: interrupted by SIGHUP",
                  0, "the console left"},
        LeaveCase{"serverInterrupted", Leave::kServerInterrupted, 0, "the server ended the session",
                  128 + SIGTERM, "connection ended: interrupted by SIGTERM"},
        LeaveCase{"serverKilled", Leave::kServerKilled, 4,
                  "connection ended: TRANSP_ERROR_DELIVERY", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZvconsoleConsent, ARefusedSessionNeverTouchesTheTerminal) {
    const std::string serverNode = uniqueNodeName("console-serve");
    const termios before = userSettings();
    ToolProcess server;
    PtyProcess console;
    startServer(&server, serverNode, "script:no");
    startConsole(&console, serverNode, before);
    EXPECT_EQ(console.finish(), 11) << console.screen();
    EXPECT_NE(console.screen().find("zvconsole: connection ended: TRANSP_ERROR_REFUSED"),
              std::string::npos)
        << console.screen();
    termios after{};
    ASSERT_TRUE(console.settings(&after));
    EXPECT_TRUE(sameTerminalSettings(before, after));
    // The serving side learns of the refusal by name and has started no shell.
    EXPECT_EQ(server.finish(60000), 11) << server.error();
    EXPECT_NE(server.error().find("zvconsole: connection ended: TRANSP_ERROR_REFUSED"),
              std::string::npos)
        << server.error();
    EXPECT_EQ(server.error().find("running"), std::string::npos) << server.error();
}

TEST(ZvconsoleServe, GivesUpWhenNoConsoleComesInTime) {
    ToolProcess server;
    ToolLaunch launch;
    launch.program = "zvconsole";
    launch.arguments = {"serve", "--node", uniqueNodeName("console-serve"), "--wait", "1"};
    launch.inputPath = "/dev/null";
    std::string error;
    ASSERT_TRUE(server.start(launch, &error)) << error;
    EXPECT_EQ(server.finish(), 124);
    EXPECT_NE(server.error().find("zvconsole: no caller within 1 s"), std::string::npos)
        << server.error();
}

TEST(ZvconsoleServe, AZvcatCallerIsAProtocolError) {
    ScratchDirectory scratch;
    ASSERT_TRUE(writeFile(scratch.file("data"), "not keys\n"));
    const std::string serverNode = uniqueNodeName("console-serve");
    ToolProcess server;
    startServer(&server, serverNode, "script:yes");
    ToolProcess zvcat;
    ToolLaunch launch;
    launch.program = "zvcat";
    launch.arguments = {"--node", uniqueNodeName("cat-call"), "--to", serverNode};
    launch.inputPath = scratch.file("data");
    launch.outputPath = "/dev/null";
    std::string error;
    ASSERT_TRUE(zvcat.start(launch, &error)) << error;
    EXPECT_EQ(server.finish(), 5) << server.error();
    EXPECT_NE(
        server.error().find("protocol error: the partner speaks \"zvcat\", not \"zvconsole\""),
        std::string::npos)
        << server.error();
    EXPECT_NE(zvcat.finish(), 0);  // its partner went away
}

}  // namespace
}  // namespace zv::tooltest
