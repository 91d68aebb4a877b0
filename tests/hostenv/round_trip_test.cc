// The round trip through a real process: arguments given to a host program
// come back from its CommandLine token for token.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/atoms.h"
#include "tests/hostenv/test_support.h"

// Passed on to the child, so variables set by a fixture, such as XDG_RUNTIME_DIR, are seen by the
// echo program too.
extern char** environ;

namespace zv::hostenv::testing {
namespace {

const std::optional<std::string> NO_VALUE = std::nullopt;
using Calls = std::vector<OptionCall>;

std::string echoProgram() {
    const char* bin = std::getenv("ZV_TEST_HELPER_DIR");
    return std::string(bin != nullptr ? bin : ".") + "/hostenv_command_line_echo";
}

// Decodes one word of the report. "-" means absent; otherwise the first character is skipped and
// the rest is read as pairs of hex digits, so "x4142" gives "AB" and a lone "x" gives "". The
// leading character lets an empty string survive extraction with >>, which cannot read an empty
// word.
std::optional<std::string> unhex(const std::string& word) {
    if (word == "-") {
        return std::nullopt;
    }
    std::string out;
    for (size_t i = 1; i + 1 < word.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(word.substr(i, 2), nullptr, 16)));
    }
    return out;
}

struct EchoResult {
    // Stays -1 when the program could not be started or was ended by a signal.
    int exitStatus = -1;
    Calls calls;
    std::map<std::string, std::optional<std::string>> fields;
};

// Runs the echo program with the given argv[0] and arguments in `directory`
// and reads its report until it exits.
EchoResult runEcho(const std::string& programName, const std::vector<std::string>& arguments,
                   const std::string& directory = ".") {
    EchoResult result;
    std::string program = echoProgram();
    // The name shown to the program as argv[0] is separate from the path that is executed, so a
    // test may pass any name.
    std::vector<std::string> argv = {programName};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argvPointers;
    for (std::string& argument : argv) {
        // These pointers lead into the strings of argv, which must not be changed or moved until
        // execve has been called.
        argvPointers.push_back(argument.data());
    }
    argvPointers.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec removes both pipe ends from the echo program. The copy made by dup2 does not
    // inherit the flag, so its standard output stays open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << errno;
        return result;
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        if (chdir(directory.c_str()) != 0) {
            // _exit leaves out the exit handlers and buffered output that the child copied from
            // the test process. 126 reports a failed directory change, 127 a failed execve.
            _exit(126);
        }
        execve(program.c_str(), argvPointers.data(), environ);
        _exit(127);
    }
    // The parent must drop its own write end, or the read loop would never see the end of the
    // output.
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
        // The output is drained before waitpid. The other way round, a report larger than the
        // pipe's capacity would block the child while the parent waits for it.
        ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    // A failed fork is noticed here; the loop above has then already ended, as no write end was
    // left open.
    if (child < 0 || waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "the echo program did not run";
        return result;
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    std::istringstream lines(output);
    std::string kind, name, value;
    // Each line has three words. For "option" the name and value are both encoded. For the others
    // the name is plain and the value is stored undecoded, so a test applies unhex to the fields
    // that need it.
    while (lines >> kind >> name >> value) {
        if (kind == "option") {
            result.calls.push_back({unhex(name).value_or("?"), unhex(value)});
        } else {
            result.fields[name] = value;
        }
    }
    return result;
}

struct RoundTripCase {
    const char* label;
    std::vector<std::string> arguments;
    Calls expected;
};

// Listed by its case name, not by its bytes.
void PrintTo(const RoundTripCase& c, std::ostream* out) {
    *out << c.label;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// No shell takes part, so the arguments reach the program exactly as listed.
TEST_P(RoundTrip, TokensComeBackAsGiven) {
    EchoResult result = runEcho(echoProgram(), GetParam().arguments);
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.calls, GetParam().expected);
}

// An argument with white space or a quote comes back whole: "/S:a-b c" keeps its minus, and "-flag
// x" becomes a switch named "flag x". "/N:node-1" has neither and splits at the minus, as it would
// when typed.
const RoundTripCase ROUND_TRIP_CASES[] = {
    {"AwkwardWords",
     {"plain", "", "two words", "say \"hi\"", "\"", "tab\there", "line\nend", "trailing ", "\"\""},
     {{"", "plain"},
      {"", ""},
      {"", "two words"},
      {"", "say \"hi\""},
      {"", "\""},
      {"", "tab\there"},
      {"", "line\nend"},
      {"", "trailing "},
      {"", "\"\""}}},
    {"SwitchValues",
     {"/S:Remote desk \"7\"", "-L:a b", "/N:x\"y", "/S:a-b c", "-R:/x /y", "/S:\"\""},
     {{"S", "Remote desk \"7\""},
      {"L", "a b"},
      {"N", "x\"y"},
      {"S", "a-b c"},
      {"R", "/x /y"},
      {"S", "\"\""}}},
    {"SwitchWithoutValueButWithSpace",
     {"-flag x", "/INIT"},
     {{"flag x", NO_VALUE}, {"INIT", NO_VALUE}}},
    {"PlainArgumentsSplitAsTyped",
     {"/N:node-1", "-L:x"},
     {{"N", "node"}, {"1", NO_VALUE}, {"L", "x"}}},
    {"EmptyArgumentsOnly", {"", ""}, {{"", ""}, {"", ""}}},
    {"BytesAboveAscii",
     {"/S:Gr\xC3\xBC\xC3\x9F"
      "e",
      "caf\xC3\xA9 au lait"},
     {{"S",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"", "caf\xC3\xA9 au lait"}}},
    {"NoArguments", {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, RoundTrip, ::testing::ValuesIn(ROUND_TRIP_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

// The program name contains a space and a slash. Neither part of it may show up as a word or
// switch ahead of the real arguments.
TEST(RoundTrip, ProgramNameWithSpaceDoesNotSwallowTheArguments) {
    EchoResult result = runEcho("/opt/my app/host", {"/N:A", "x y"});
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.calls, (Calls{{"N", "A"}, {"", "x y"}}));
    // A field missing from the report is turned into "-", which unhex reads as absent, so the
    // comparison fails instead of throwing.
    EXPECT_EQ(unhex(result.fields["optionN"].value_or("-")), "A");
    EXPECT_EQ(result.fields["remoteMode"], "1");
}

TEST(RoundTrip, ResponseFileWithSpaceInItsName) {
    ScratchDirectory dir;
    dir.write("my opts", "-L:\"from file\"\n-S:x");
    // The child starts in the scratch directory, which lets both response files be given by
    // relative name.
    EchoResult result = runEcho(echoProgram(), {"@my opts", "@missing"}, dir.path().string());
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.calls, (Calls{{"L", "from file"}, {"S", "x"}}));
    EXPECT_EQ(result.fields["responseFileFailed"], "1");  // from @missing
}

// Atoms live in a table of their own for these tests.
class RoundTripAtom : public ::testing::Test {
  protected:
    // Set in the test process, so that globalAddAtom here and the child started later use the same
    // directory.
    void SetUp() override { ASSERT_EQ(setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1), 0); }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

    ScratchDirectory dir_;
};

TEST_F(RoundTripAtom, PresentAtomReplacesTheCommandLine) {
    platform::Atom atom = platform::globalAddAtom("host.exe /N:A -L:\"x y\"");
    ASSERT_NE(atom, 0);
    // The atom's text stands for the entire command line, program name included. Hence host.exe is
    // not reported as a word, and neither /N:B nor /S:s appears.
    EchoResult result = runEcho(echoProgram(), {"/XCL:" + std::to_string(atom), "/N:B", "/S:s"});
    // Done before the assertions, so that a failed one cannot leave the atom behind.
    EXPECT_EQ(platform::globalDeleteAtom(atom), 0);  // left in place by the record
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.calls, (Calls{{"N", "A"}, {"L", "x y"}}));
    EXPECT_EQ(unhex(result.fields["optionS"].value_or("-")), std::nullopt);
}

TEST_F(RoundTripAtom, MissingAtomLeavesTheCommandLineToParse) {
    platform::Atom atom = platform::globalAddAtom("host.exe /N:A");
    ASSERT_NE(atom, 0);
    // Adding and deleting yields a number that was valid but no longer names an atom. The switch
    // is then reported like any other, and parsing goes on with /N:B.
    ASSERT_EQ(platform::globalDeleteAtom(atom), 0);
    EchoResult result = runEcho(echoProgram(), {"/XCL:" + std::to_string(atom), "/N:B"});
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.calls, (Calls{{"XCL", std::to_string(atom)}, {"N", "B"}}));
    EXPECT_EQ(unhex(result.fields["optionN"].value_or("-")), "B");
}

}  // namespace
}  // namespace zv::hostenv::testing
