// The process command line, directories and environment.
#include "platform/process_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/platform/test_programs.h"

namespace zv::platform {
namespace {

// Checks how arguments are written into one command line, and how the process reads its command
// line, current directory and environment. The quoting tests start a helper program with known
// arguments and compare what it prints with text built from a shared table of cases, first one
// argument at a time and then all in one run. The directory and environment tests change state of
// the whole process; the directory fixture restores what it changed.
std::string helperPath() {
    return test::binaryPath("platform_cmdline_echo");
}

// Runs the helper with exactly these arguments after its path and returns
// what it printed; false when it could not run or failed.
bool runHelper(const std::vector<std::string>& arguments, std::string* output) {
    return test::runForOutput(helperPath(), arguments, output) == 0;
}

// The helper's own path as the first word (quoted too, should the build
// directory hold white space).
std::string programText() {
    return joinCommandLine({helperPath()});
}

struct QuotingCase {
    std::string argument;
    std::string written;  // how it appears in the command line
};

// Each argument as the command line must show it.
const std::vector<QuotingCase>& quotingCases() {
    // An argument that is empty or holds white space or a quote is put in quotes, with inner
    // quotes doubled; a leading "/", "-" or "@" stays in front of the opening quote. So /S:Remote
    // desk "7" keeps its slash outside, and its last quote becomes two, followed by the closing
    // one: three in a row. A lone quote becomes four.
    static const std::vector<QuotingCase> cases = {
        {"plain", "plain"},
        {"/N:node-1", "/N:node-1"},  // no white space or quote: as it is
        {"/S:Remote desk \"7\"", "/\"S:Remote desk \"\"7\"\"\""},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"-L:a b", "-\"L:a b\""},
        {"@my file.rsp", "@\"my file.rsp\""},
        {"say\"hi\"", "\"say\"\"hi\"\"\""},
        {"tab\there", "\"tab\there\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"-", "-"},
        {"- ", "-\" \""},
        {"\"", "\"\"\"\""},
        {"/\"", "/\"\"\"\""},
        {"h\xC3\xA9llo w\xC3\xB6rld", "\"h\xC3\xA9llo w\xC3\xB6rld\""},
        {"x/y -z", "\"x/y -z\""},  // only a leading mark stays outside
    };
    return cases;
}

TEST(CommandLineTest, AHelperProcessSeesEachArgumentQuotedByTheRule) {
    for (const QuotingCase& c : quotingCases()) {
        std::string output;
        ASSERT_TRUE(runHelper({c.argument}, &output)) << helperPath();
        EXPECT_EQ(output, programText() + " " + c.written) << "argument [" << c.argument << "]";
    }
}

TEST(CommandLineTest, AllArgumentsTogetherAreJoinedBySingleSpaces) {
    std::vector<std::string> arguments;
    // Built in the same order as the arguments, so a lost empty argument or a doubled space shows
    // as a difference.
    std::string expected = programText();
    for (const QuotingCase& c : quotingCases()) {
        arguments.push_back(c.argument);
        expected += " " + c.written;
    }
    std::string output;
    ASSERT_TRUE(runHelper(arguments, &output));
    EXPECT_EQ(output, expected);
}

TEST(CommandLineTest, JoinOfNothingIsEmpty) {
    EXPECT_EQ(joinCommandLine({}), "");
    // Empty arguments are kept as a pair of quotes each; dropping them would shift the position of
    // later ones.
    EXPECT_EQ(joinCommandLine({"", ""}), "\"\" \"\"");
}

TEST(CommandLineTest, OwnCommandLineStartsWithTheProgram) {
    std::string text;
    ASSERT_TRUE(processCommandLine(&text));
    std::string self;
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    ASSERT_GT(length, 0);
    self.assign(buffer, static_cast<size_t>(length));
    // The link holds an absolute path while the program may have been started by a relative one,
    // so the file name alone is compared.
    const std::string name = self.substr(self.rfind('/') + 1);
    EXPECT_NE(text.find(name), std::string::npos) << text;
}

// The current directory is shared by the whole process, so each test gets a new scratch directory
// and the starting one is restored afterwards.
class DirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        original_ = buffer;
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zvplatform-cwd-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        char resolved[4096];
        // The system reports the current directory with symbolic links resolved; if /tmp is a
        // link, the unresolved name would not compare equal.
        ASSERT_NE(realpath(pattern, resolved), nullptr);
        scratch_ = resolved;
    }
    void TearDown() override {
        // Going back comes first, so that the process is not left in a removed directory. If it
        // fails, the assertion returns and the scratch directory stays.
        ASSERT_EQ(chdir(original_.c_str()), 0);
        rmdir(scratch_.c_str());
    }
    std::string original_;
    std::string scratch_;
};

TEST_F(DirectoryTest, ChangeAndReadBack) {
    std::string path;
    ASSERT_TRUE(currentDirectory(&path));
    EXPECT_EQ(path, original_);
    ASSERT_TRUE(changeDirectory(scratch_.c_str()));
    ASSERT_TRUE(currentDirectory(&path));
    EXPECT_EQ(path, scratch_);
    EXPECT_FALSE(changeDirectory((scratch_ + "/missing").c_str()));
    EXPECT_FALSE(changeDirectory(nullptr));
    ASSERT_TRUE(currentDirectory(&path));
    EXPECT_EQ(path, scratch_);  // a failed change leaves it
}

TEST(EnvironmentTest, SetEmptyAndMissingVariables) {
    // The value holds an equals sign itself, so a reader that split at the last one would return
    // the wrong text.
    ASSERT_EQ(setenv("ZV_PLATFORM_TEST_VALUE", "a b=c", 1), 0);
    ASSERT_EQ(setenv("ZV_PLATFORM_TEST_EMPTY", "", 1), 0);
    unsetenv("ZV_PLATFORM_TEST_MISSING");
    std::string value = "untouched";
    EXPECT_TRUE(environmentVariable("ZV_PLATFORM_TEST_VALUE", &value));
    EXPECT_EQ(value, "a b=c");
    // A variable set to nothing counts as found; the return value is what tells it from a missing
    // one.
    EXPECT_TRUE(environmentVariable("ZV_PLATFORM_TEST_EMPTY", &value));
    EXPECT_EQ(value, "");
    // The marker is set again because the previous read left value empty.
    value = "untouched";
    EXPECT_FALSE(environmentVariable("ZV_PLATFORM_TEST_MISSING", &value));
    EXPECT_EQ(value, "untouched");
    EXPECT_FALSE(environmentVariable(nullptr, &value));
}

}  // namespace
}  // namespace zv::platform
