// zvipcd's command line: the usage asked for and given by mistake, and a
// configuration refused at load with the line and the reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/router/lab_process.h"
#include "tests/router/router_lab.h"

namespace zv::routertest {
namespace {

// One run of the program: the arguments that follow its name, the exit status it must end with,
// and a text to look for in its output.
struct CommandCase {
    const char* label;
    std::vector<std::string> args;
    int status;
    const char* output;  // a part of what it prints
};

// Listed by its case name, not by its bytes.
void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.label;
}

class CommandLineTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLineTest, ExitStatusAndText) {
    std::vector<std::string> argv{RouterLab::binary("zvipcd")};
    // The program's own path stays first as argv[0], so a case lists only what a user would type
    // after it; an empty list runs the program bare.
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    std::string output;
    EXPECT_EQ(runProgram(argv, &output), GetParam().status) << output;
    EXPECT_NE(output.find(GetParam().output), std::string::npos) << output;
}

// Status 0 goes with help that was asked for, and 2 with wrong usage as well as with a
// configuration that cannot be opened, so the text is what tells those two apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(CommandCase{"Help", {"--help"}, 0, "usage: zvipcd --config FILE"},
                      CommandCase{"ShortHelp", {"-h"}, 0, "zvipcd --status"},
                      CommandCase{"Nothing", {}, 2, "usage:"},
                      CommandCase{"Unknown", {"--frobnicate"}, 2, "usage:"},
                      CommandCase{"MissingFile",
                                  {"--config", "/nonexistent/z.conf"},
                                  2,
                                  "cannot open /nonexistent/z.conf"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.label; });

// A dot separates the tokens of a NATS subject, so desk.42 would count as two tokens instead of
// one name.
TEST(CommandLineConfigTest, NatsSystemNameThatIsNoSubjectTokenIsRefusedAtLoad) {
    // This must be a writable array, since mkdtemp replaces the X characters in place; dir holds
    // the real directory name only after the call.
    char dir[] = "/tmp/zvipcd-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/z.conf";
    {
        // The inner scope closes the stream, which flushes the text to disk before the program is
        // started to read it.
        std::ofstream out(path);
        out << "system desk.42\ncarrier nats\nnats_url tls://10.0.0.1:4222\n"
               "certificate /c\nkey /k\nca /ca\npeer console\n";
    }
    std::string output;
    // These are EXPECT checks, so a failure still reaches the cleanup below, where the file has to
    // go first because rmdir removes only an empty directory.
    EXPECT_EQ(runProgram({RouterLab::binary("zvipcd"), "--config", path}, &output), 2);
    EXPECT_NE(output.find("with carrier nats the system name must be made of letters, digits"),
              std::string::npos)
        << output;
    ::unlink(path.c_str());
    ::rmdir(dir);
}

}  // namespace
}  // namespace zv::routertest
