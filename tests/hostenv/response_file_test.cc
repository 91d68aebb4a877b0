// Response files named with "@": reading them and parsing their text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "hostenv/response_file.h"
#include "tests/hostenv/test_support.h"

namespace zv::hostenv::testing {
namespace {

const std::optional<std::string> NO_VALUE = std::nullopt;

// memoryFiles stays unset in the fake services, so these tests read real files from the scratch
// directory while the other process facts are simulated.
class ResponseFiles : public ::testing::Test {
  protected:
    // Parses text in which "DIR" stands for the scratch directory.
    void parse(const std::string& text) {
        // The expanded text lives only until this method returns. A test that compares token
        // addresses must call parseText itself with a string it keeps.
        std::string expanded = expandDir(text);
        record_.parseText(expanded.c_str());
    }
    // The bytes are written unchanged, so "DIR" inside a file's text must go through expandDir
    // first.
    std::string file(const std::string& name, const std::string& bytes) {
        return dir_.write(name, bytes);
    }
    std::string expandDir(const std::string& text) const {
        std::string expanded = text;
        const std::string path = dir_.path().string();
        // The search resumes behind the inserted path. If the path itself contained "DIR",
        // searching from the old position would replace it again and never end.
        for (size_t at = expanded.find("DIR"); at != std::string::npos;
             at = expanded.find("DIR", at + path.size())) {
            expanded.replace(at, 3, path);
        }
        return expanded;
    }

    ScratchDirectory dir_;
    FakeHostServices services_;
    // Built with a reference to services_, which must therefore be declared before it.
    RecordingCommandLine record_{services_};
};

struct ContentCase {
    const char* label;
    std::string bytes;
    std::vector<OptionCall> expected;
};

// Listed by its case name, not by its bytes.
void PrintTo(const ContentCase& c, std::ostream* out) {
    *out << c.label;
}

class ResponseFileContent : public ResponseFiles,
                            public ::testing::WithParamInterface<ContentCase> {};

// The file is named between two ordinary switches, so each case also shows that its options land
// exactly at the place of the "@" word and that the outer text is resumed afterwards.
TEST_P(ResponseFileContent, GivesTheseOptionCalls) {
    file("opts", GetParam().bytes);
    parse("-R:before @DIR/opts -UID:after");
    std::vector<OptionCall> expected = {{"R", "before"}};
    expected.insert(expected.end(), GetParam().expected.begin(), GetParam().expected.end());
    expected.push_back({"UID", "after"});
    EXPECT_EQ(record_.calls, expected);
    EXPECT_EQ(record_.responseFileFailed, 0);
    EXPECT_EQ(record_.tokenStart, nullptr);
}

// Inside quotes, each tab or line-end byte of a file turns into one space: "a\r\nb\tc" becomes "a
// b c", with two spaces for the CR LF pair. Text given directly to parseText keeps such bytes. The
// cases with a zero byte pass their length (4 + 1 + 4 = 9), since a string built from the bare
// literal would stop at the zero.
const ContentCase CONTENT_CASES[] = {
    {"TwoLines", "-N:A\n-L:B\n", {{"N", "A"}, {"L", "B"}}},
    {"TabsAndLineEnds",
     "-N:A\t-L:B\r\n-S:C\r-MN:D",
     {{"N", "A"}, {"L", "B"}, {"S", "C"}, {"MN", "D"}}},
    {"QuotedValueAcrossLinesGetsSpaces", "-S:\"a\r\nb\tc\"", {{"S", "a  b c"}}},
    {"ZeroByteEndsTheText", std::string("-N:A\0-L:B", 9), {{"N", "A"}}},
    {"ZeroByteFirst", std::string("\0-N:A", 5), {}},
    {"Empty", "", {}},
    {"WordsAndSwitches", "host.exe /INIT", {{"", "host.exe"}, {"INIT", NO_VALUE}}},
    {"NoLineEndAtTheEnd", "-GN:G", {{"GN", "G"}}},
};

INSTANTIATE_TEST_SUITE_P(Table, ResponseFileContent, ::testing::ValuesIn(CONTENT_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

// A file that cannot be read adds no call of its own, not even a word holding its name. The flag
// is the sole trace of it.
TEST_F(ResponseFiles, MissingFileSetsTheFlagAndParsingGoesOn) {
    parse("-N:A @DIR/missing -L:B");
    EXPECT_EQ(record_.responseFileFailed, 1);
    EXPECT_EQ(record_.calls, (std::vector<OptionCall>{{"N", "A"}, {"L", "B"}}));
}

class UnreadableName : public ResponseFiles, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnreadableName, SetsTheFlagWithoutBlocking) {
    // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(mkfifo((dir_.path() / "fifo").c_str(), 0600), 0);
    // Written for its side effect: creating the file also creates the directory "sub" that one of
    // the names refers to.
    file("sub/keep", "");
    parse(std::string(GetParam()) + " -L:B");
    EXPECT_EQ(record_.responseFileFailed, 1);
    EXPECT_EQ(record_.optionL, "B");
}

// Two spellings of an empty name, two directories, a pipe and a device. All of them must set the
// flag and leave the switch after them to be parsed.
INSTANTIATE_TEST_SUITE_P(Table, UnreadableName,
                         ::testing::Values("@", "@\"\"", "@DIR", "@DIR/sub", "@DIR/fifo",
                                           "@/dev/null"));

// The quoted and unquoted parts join into one name, and the minus in "opt-1" does not start a
// switch as it would in an unquoted switch value.
TEST_F(ResponseFiles, NameWithSpaceInQuotesAndMinusOutside) {
    file("my dir/opt-1", "-N:A");
    parse("@\"DIR/my dir/\"opt-1");
    EXPECT_EQ(record_.optionN, "A");
    EXPECT_EQ(record_.responseFileFailed, 0);
}

TEST_F(ResponseFiles, NestedFilesKeepTheOrderOfTheirOptions) {
    // The inner file does not exist yet at this point. That is fine, because names are resolved
    // when the text is parsed.
    file("outer", expandDir("-L:2 @DIR/inner -L:4"));
    file("inner", "-L:3");
    parse("-L:1 @DIR/outer -L:5");
    std::vector<OptionCall> expected;
    for (const char* value : {"1", "2", "3", "4", "5"}) {
        expected.push_back({"L", value});
    }
    EXPECT_EQ(record_.calls, expected);
    // The innermost file's "3" is overwritten by "4" from the outer file and then by "5" from the
    // command text, as a later value wins whatever its nesting depth.
    EXPECT_EQ(record_.optionL, "5");
    EXPECT_EQ(record_.responseFileFailed, 0);
}

TEST_F(ResponseFiles, TokenStartPointsIntoTheFileTextAndBackAfterIt) {
    file("inner", "  -S:x");
    // Built by hand instead of through parse(), because the string must stay alive for the address
    // comparison below.
    std::string text = "@" + (dir_.path() / "inner").string() + " -L:y";
    record_.parseText(text.c_str());
    ASSERT_EQ(record_.tokenStarts.size(), 2u);
    // The first start points into the text of the file, not into this string, so just the second
    // one is compared.
    EXPECT_EQ(record_.tokenStarts[1], text.c_str() + text.find("-L:y"));
    EXPECT_EQ(record_.tokenStart, nullptr);
}

// Both levels share the record's stopParsing, and the end of the inner file does not clear it.
// "-S:x" and "-L:y" are therefore both skipped.
TEST_F(ResponseFiles, StopParsingInsideAFileStopsTheOuterTextToo) {
    file("inner", "-STOP -S:x");
    record_.stopAfter = "STOP";
    parse("@DIR/inner -L:y");
    EXPECT_EQ(record_.calls, (std::vector<OptionCall>{{"STOP", NO_VALUE}}));
}

// A chain of files f1 -> f2 -> ... -> f<length>, the last one holding -N:end.
void writeChain(const ScratchDirectory& dir, int length) {
    // Each file sets L to its own number before it names the next, so optionL ends up as the
    // number of the deepest file that was read. With length 2, f1 holds "-L:1 @.../f2" and f2
    // holds "-L:2 -N:end".
    for (int i = 1; i <= length; ++i) {
        std::string next = i < length ? "@" + (dir.path() / ("f" + std::to_string(i + 1))).string()
                                      : std::string("-N:end");
        dir.write("f" + std::to_string(i), "-L:" + std::to_string(i) + " " + next);
    }
}

// The bound is inclusive: a chain of exactly that many files is read to its end without the flag.
TEST_F(ResponseFiles, ChainAsDeepAsTheBoundIsRead) {
    writeChain(dir_, MAX_RESPONSE_FILE_DEPTH);
    parse("@DIR/f1");
    EXPECT_EQ(record_.optionN, "end");
    EXPECT_EQ(record_.optionL, std::to_string(MAX_RESPONSE_FILE_DEPTH));
    EXPECT_EQ(record_.responseFileFailed, 0);
}

// One file more, and the last one is refused: its -N:end never arrives and L stays at the bound.
// The levels above still finish their own text, so -S:after is stored.
TEST_F(ResponseFiles, ChainDeeperThanTheBoundStopsThereAndSetsTheFlag) {
    writeChain(dir_, MAX_RESPONSE_FILE_DEPTH + 1);
    parse("@DIR/f1 -S:after");
    EXPECT_FALSE(record_.optionN.has_value());
    EXPECT_EQ(record_.optionL, std::to_string(MAX_RESPONSE_FILE_DEPTH));
    EXPECT_EQ(record_.responseFileFailed, 1);
    EXPECT_EQ(record_.optionS, "after");
}

struct LoopCase {
    const char* label;
    std::vector<std::pair<const char*, const char*>> files;  // name, text
    // Counts the names handed to the services. A file refused by a bound is not asked for, so the
    // number equals the bound itself, not one more.
    size_t expectedReads;
};

// Listed by its case name, not by its bytes.
void PrintTo(const LoopCase& c, std::ostream* out) {
    *out << c.label;
}

class ResponseFileLoop : public ResponseFiles, public ::testing::WithParamInterface<LoopCase> {};

// In each case the text of "a" leaves L at "a" once the nested files have unwound, so optionL
// shows that the remaining text was still parsed on the way out.
TEST_P(ResponseFileLoop, EndsCleanlyWithTheFlagSet) {
    for (const auto& [name, text] : GetParam().files) {
        file(name, expandDir(text));
    }
    parse("@DIR/a -S:after");
    EXPECT_EQ(record_.responseFileFailed, 1);
    EXPECT_EQ(record_.optionS, "after");
    EXPECT_EQ(record_.optionL, "a");
    EXPECT_EQ(services_.responseFilesAsked.size(), GetParam().expectedReads);
}

// The first two cases open one file per level and so run into the depth bound; alternating between
// two names does not gain extra levels. The third branches at each level and runs into the bound
// on the number of files instead.
const LoopCase LOOP_CASES[] = {
    {"FileNamingItself", {{"a", "-L:a @DIR/a"}}, MAX_RESPONSE_FILE_DEPTH},
    {"TwoFilesNamingEachOther",
     {{"a", "-L:b @DIR/b -L:a"}, {"b", "@DIR/a"}},
     MAX_RESPONSE_FILE_DEPTH},
    // Without a bound on the number of files this would read 4^16 of them.
    {"FileNamingItselfFourTimes",
     {{"a", "@DIR/a @DIR/a @DIR/a @DIR/a -L:a"}},
     MAX_RESPONSE_FILES_PER_PARSE},
};

INSTANTIATE_TEST_SUITE_P(Table, ResponseFileLoop, ::testing::ValuesIn(LOOP_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ResponseFiles, BoundOnFilesIsCountedPerOutermostText) {
    file("a", expandDir("@DIR/a @DIR/a @DIR/a @DIR/a"));
    parse("@DIR/a");
    ASSERT_EQ(record_.responseFileFailed, 1);
    // Cleared by hand so that a 1 seen below could come from nothing but the second parse.
    record_.responseFileFailed = 0;
    file("plain", "-N:A");
    // The first parse has used up its allowance of files. This one succeeds because the count
    // starts again with each outermost text.
    parse("@DIR/plain");
    EXPECT_EQ(record_.optionN, "A");
    EXPECT_EQ(record_.responseFileFailed, 0);
}

struct ReadCase {
    const char* label;
    const char* name;  // below the scratch directory; absolute when it starts with "/"
    ResponseFileStatus status;
};

// Listed by its case name, not by its bytes.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadResponseFile : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadResponseFile, GivesThisStatus) {
    ScratchDirectory dir;
    dir.write("file", std::string("a\0b", 3));
    dir.write("empty", "");
    std::filesystem::create_directory(dir.path() / "sub");
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // One link with a target and one without: a link is followed, so its result is that of its
    // target.
    std::filesystem::create_symlink(dir.path() / "file", dir.path() / "link");
    std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling");

    std::string name = GetParam().name;
    // The empty name is passed on as it is. Joined to the scratch path it would name that
    // directory and test a different case.
    if (!name.empty() && name[0] != '/') {
        name = (dir.path() / name).string();
    }
    // Old content that must be gone whatever the status: replaced after a successful read, emptied
    // after a failure.
    std::string content = "stale";
    EXPECT_EQ(readResponseFile(name.c_str(), &content), GetParam().status);
    if (GetParam().status == ResponseFileStatus::READ) {
        EXPECT_EQ(content, name.find("empty") == std::string::npos ? std::string("a\0b", 3) : "");
    } else {
        EXPECT_EQ(content, "");
    }
}

// The pipe and the device get a status of their own, apart from names that cannot be opened. A
// directory counts among the latter.
const ReadCase READ_CASES[] = {
    {"RegularFileWholeWithZeroByte", "file", ResponseFileStatus::READ},
    {"EmptyFile", "empty", ResponseFileStatus::READ},
    {"SymbolicLinkToAFile", "link", ResponseFileStatus::READ},
    {"Missing", "missing", ResponseFileStatus::CANNOT_OPEN},
    {"DanglingLink", "dangling", ResponseFileStatus::CANNOT_OPEN},
    {"Directory", "sub", ResponseFileStatus::CANNOT_OPEN},
    {"EmptyName", "", ResponseFileStatus::CANNOT_OPEN},
    {"Fifo", "fifo", ResponseFileStatus::SIZE_UNKNOWN},
    {"CharacterDevice", "/dev/null", ResponseFileStatus::SIZE_UNKNOWN},
};

INSTANTIATE_TEST_SUITE_P(Table, ReadResponseFile, ::testing::ValuesIn(READ_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ReadResponseFileNull, NullNameCannotBeOpened) {
    std::string content;
    EXPECT_EQ(readResponseFile(nullptr, &content), ResponseFileStatus::CANNOT_OPEN);
}

}  // namespace
}  // namespace zv::hostenv::testing
