// parse(): directories, the text to parse and the "/XCL:" hand-over, with the
// process facts given by a fake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hostenv/test_support.h"

namespace zv::hostenv::testing {
namespace {

const std::optional<std::string> NO_VALUE = std::nullopt;
using Calls = std::vector<OptionCall>;

// The first constructor argument decides whether parse() runs at once. With 0 the services are not
// asked for anything, which the call counter shows.
TEST(Parse, ConstructorParsesOnlyWhenAsked) {
    FakeHostServices services;
    services.commandText = "host /L:x";
    CommandLine idle(0, services);
    EXPECT_EQ(services.calls, 0);
    EXPECT_FALSE(idle.optionL.has_value());

    CommandLine parsed(1, services);
    EXPECT_EQ(parsed.optionL, "x");
    EXPECT_EQ(parsed.currentDirectory, "/work/");
}

// An absent workingDirectory or executable means that the system could not tell; the other two
// fields are what the record must then hold.
struct DirectoryCase {
    const char* label;
    std::optional<std::string> workingDirectory;
    std::optional<std::string> executable;
    std::optional<std::string> currentDirectory;
    std::optional<std::string> programDirectory;
};

// Listed by its case name, not by its bytes.
void PrintTo(const DirectoryCase& c, std::ostream* out) {
    *out << c.label;
}

class ParseDirectories : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(ParseDirectories, CurrentAndProgramDirectory) {
    FakeHostServices services;
    services.workingDirectory = GetParam().workingDirectory;
    services.executable = GetParam().executable;
    RecordingCommandLine record(services);
    record.parse();
    EXPECT_EQ(record.currentDirectory, GetParam().currentDirectory);
    EXPECT_EQ(record.programDirectory, GetParam().programDirectory);
    // Without the environment variable the data directory is simply the program directory. It is
    // not tried, so dataDirectoryOk stays 1 with no directory change, even in the row where
    // neither directory is known.
    EXPECT_EQ(record.dataDirectory, GetParam().programDirectory);  // ZORVIK_DATA_DIR unset
    EXPECT_EQ(record.dataDirectoryOk, 1);
    EXPECT_TRUE(services.directoryChanges.empty());
}

// The program directory is the executable's path up to and including its last slash, backslash or
// colon: "/a:b\\c/d" gives "/a:b\\c/". With no separator, or no known executable, the current
// directory takes its place, and if that is unknown too, both stay absent.
const DirectoryCase DIRECTORY_CASES[] = {
    {"SlashAppended", "/work", "/opt/zv/bin/host", "/work/", "/opt/zv/bin/"},
    {"RootStaysRoot", "/", "/host", "/", "/"},
    {"ExecutableWithoutSeparator", "/work", "host", "/work/", "/work/"},
    {"ExecutableUnknown", "/home/u", std::nullopt, "/home/u/", "/home/u/"},
    {"BackslashIsASeparator", "/work", "C:\\zv\\host.exe", "/work/", "C:\\zv\\"},
    {"ColonIsASeparator", "/work", "c:host.exe", "/work/", "c:"},
    {"LastOfTheSeparatorsCounts", "/work", "/a:b\\c/d", "/work/", "/a:b\\c/"},
    {"CurrentDirectoryUnknown", std::nullopt, "/opt/zv/bin/host", std::nullopt, "/opt/zv/bin/"},
    {"NeitherKnown", std::nullopt, "host", std::nullopt, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseDirectories, ::testing::ValuesIn(DIRECTORY_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

// directoryChanges lists the attempts in order, failed ones included, so the rows also fix what
// was tried and when.
struct DataDirectoryCase {
    const char* label;
    std::string value;
    std::string dataDirectory;
    int dataDirectoryOk;
    std::vector<std::string> directoryChanges;
};

// Listed by its case name, not by its bytes.
void PrintTo(const DataDirectoryCase& c, std::ostream* out) {
    *out << c.label;
}

class ParseDataDirectory : public ::testing::TestWithParam<DataDirectoryCase> {};

// The try really changes the working directory, so the step back to "/work" must come last whether
// or not the try succeeded. Otherwise relative paths would afterwards resolve against the data
// directory.
TEST_P(ParseDataDirectory, IsTriedAndTheCurrentDirectoryRestored) {
    FakeHostServices services;
    services.enterable.insert({"/data", "/work"});
    services.environment["ZORVIK_DATA_DIR"] = GetParam().value;
    CommandLine record(0, services);
    record.parse();
    EXPECT_EQ(record.dataDirectory, GetParam().dataDirectory);
    EXPECT_EQ(record.dataDirectoryOk, GetParam().dataDirectoryOk);
    EXPECT_EQ(services.directoryChanges, GetParam().directoryChanges);
    EXPECT_EQ(services.workingDirectory, "/work");
    EXPECT_EQ(record.programDirectory, "/opt/zv/bin/");
}

// One slash and DIRECTORY_BUFFER_SIZE - 2 letters make DIRECTORY_BUFFER_SIZE - 1 characters, which
// leaves one place for the terminating null. The next constant is one character longer and no
// longer fits.
const std::string LONGEST_ENTERABLE = "/" + std::string(DIRECTORY_BUFFER_SIZE - 2, 'd');
const std::string ONE_TOO_LONG = LONGEST_ENTERABLE + "d";

// The stored value ends in a slash, but the path tried has none unless it is the root. A failed
// try clears dataDirectoryOk and keeps the stored text. For the value that is too long the try is
// skipped, yet the step back to "/work" still happens, so it stands alone in the list.
const DataDirectoryCase DATA_DIRECTORY_CASES[] = {
    {"SlashAppended", "/data", "/data/", 1, {"/data", "/work"}},
    {"SlashAlreadyThere", "/data/", "/data/", 1, {"/data", "/work"}},
    {"EmptyValueIsTheRoot", "", "/", 1, {"/", "/work"}},
    {"NotEnterable", "/missing", "/missing/", 0, {"/missing", "/work"}},
    {"RelativeNotEnterable", "data", "data/", 0, {"data", "/work"}},
    {"LongestThatFitsTheBuffer",
     LONGEST_ENTERABLE,
     LONGEST_ENTERABLE + "/",
     0,
     {LONGEST_ENTERABLE, "/work"}},
    {"TooLongForTheBufferIsNotTried", ONE_TOO_LONG, ONE_TOO_LONG + "/", 0, {"/work"}},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseDataDirectory, ::testing::ValuesIn(DATA_DIRECTORY_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

// The same path fails in the table above only because it is not enterable there. Here it is, and a
// result of 1 shows that its length is within the limit.
TEST(ParseDataDirectory, LongestThatFitsIsEnteredWhenItExists) {
    FakeHostServices services;
    services.enterable.insert(LONGEST_ENTERABLE);
    services.environment["ZORVIK_DATA_DIR"] = LONGEST_ENTERABLE;
    CommandLine record(1, services);
    EXPECT_EQ(record.dataDirectoryOk, 1);
    EXPECT_EQ(services.workingDirectory, "/work");
}

// The data directory may be tried only if the way back is known and fits the buffer. The parameter
// is either no current directory or one of DIRECTORY_BUFFER_SIZE + 1 characters.
class ParseWithoutWayBack : public ::testing::TestWithParam<std::optional<std::string>> {};

TEST_P(ParseWithoutWayBack, DataDirectoryIsNotTried) {
    FakeHostServices services;
    services.workingDirectory = GetParam();
    if (GetParam()) {
        // Both directories are made enterable, so that a result of 0 can come only from the
        // missing way back and not from a refused change.
        services.enterable.insert(*GetParam());
    }
    services.enterable.insert("/data");
    services.environment["ZORVIK_DATA_DIR"] = "/data";
    CommandLine record(1, services);
    EXPECT_EQ(record.dataDirectory, "/data/");
    EXPECT_EQ(record.dataDirectoryOk, 0);
    EXPECT_TRUE(services.directoryChanges.empty());
    EXPECT_EQ(services.workingDirectory, GetParam());
    if (GetParam()) {
        EXPECT_EQ(record.currentDirectory, *GetParam() + "/");  // kept whole, never cut
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ParseWithoutWayBack,
                         ::testing::Values(std::nullopt,
                                           "/" + std::string(DIRECTORY_BUFFER_SIZE, 'w')));

// The other side of the limit: at DIRECTORY_BUFFER_SIZE - 1 characters the current directory still
// fits, so the try goes ahead and the return uses the full path.
TEST(ParseDataDirectory, CurrentDirectoryThatJustFitsIsRestored) {
    const std::string longest = "/" + std::string(DIRECTORY_BUFFER_SIZE - 2, 'w');
    FakeHostServices services;
    services.workingDirectory = longest;
    services.enterable = {longest, "/data"};
    services.environment["ZORVIK_DATA_DIR"] = "/data";
    CommandLine record(1, services);
    EXPECT_EQ(record.dataDirectoryOk, 1);
    EXPECT_EQ(services.directoryChanges, (std::vector<std::string>{"/data", longest}));
    EXPECT_EQ(services.workingDirectory, longest);
}

// The environment's directory is tried before the options are read. The 1 therefore belongs to
// "/data"; /NDP then replaces the text without a try of its own, so dataDirectoryOk says nothing
// about "/other".
TEST(ParseDataDirectory, NdpOnTheCommandLineReplacesItAfterTheTry) {
    FakeHostServices services;
    services.enterable.insert("/data");
    services.environment["ZORVIK_DATA_DIR"] = "/data";
    services.commandText = "host /NDP:\"/other\"";
    CommandLine record(1, services);
    EXPECT_EQ(record.dataDirectory, "/other");
    EXPECT_EQ(record.dataDirectoryOk, 1);
}

struct EnterCase {
    const char* label;
    std::optional<std::string> dataDirectory;
    int result;
    std::vector<std::string> directoryChanges;
};

// Listed by its case name, not by its bytes.
void PrintTo(const EnterCase& c, std::ostream* out) {
    *out << c.label;
}

class EnterDataDirectory : public ::testing::TestWithParam<EnterCase> {};

// Unlike the try inside parse(), this call stays in the directory it enters, so the list holds at
// most one change and no way back.
TEST_P(EnterDataDirectory, EntersTheDirectoryWithoutItsTrailingSlash) {
    FakeHostServices services;
    services.enterable.insert({"/data", "/srv/data"});
    CommandLine record(0, services);
    record.dataDirectory = GetParam().dataDirectory;
    EXPECT_EQ(record.enterDataDirectory(), GetParam().result);
    EXPECT_EQ(services.directoryChanges, GetParam().directoryChanges);
}

// One trailing slash is removed unless it is the whole text. An absent, empty or too long value
// returns 0 without an attempt, while "/nowhere/" returns 0 after one. In the TooLong row
// DIRECTORY_BUFFER_SIZE characters remain once the slash is gone, one more than fits.
const EnterCase ENTER_CASES[] = {
    {"TrailingSlashRemoved", "/data/", 1, {"/data"}},
    {"RootKeepsItsSlash", "/", 1, {"/"}},
    {"ValueWithoutSlashIsEnteredWhole", "/srv/data", 1, {"/srv/data"}},
    {"Missing", "/nowhere/", 0, {"/nowhere"}},
    {"Absent", std::nullopt, 0, {}},
    {"EmptyText", "", 0, {}},
    {"TooLong", ONE_TOO_LONG + "/", 0, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, EnterDataDirectory, ::testing::ValuesIn(ENTER_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

// The call reports nothing. After the failed change to "/gone" the process is still in "/data",
// which the last check shows.
TEST(ReturnToCurrentDirectory, GoesBackAndIgnoresFailure) {
    FakeHostServices services;
    services.enterable.insert("/data");
    CommandLine record(0, services);
    record.returnToCurrentDirectory();  // absent: nothing to do
    EXPECT_TRUE(services.directoryChanges.empty());
    record.currentDirectory = "/data/";
    record.returnToCurrentDirectory();
    record.currentDirectory = "/gone/";
    record.returnToCurrentDirectory();
    EXPECT_EQ(services.directoryChanges, (std::vector<std::string>{"/data", "/gone"}));
    EXPECT_EQ(services.workingDirectory, "/data");
}

struct TextCase {
    const char* label;
    std::optional<std::string> commandText;
    std::optional<std::string> arguments;
    Calls calls;
};

// Listed by its case name, not by its bytes.
void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.label;
}

class ParseCommandText : public ::testing::TestWithParam<TextCase> {};

// tokenStart must be null again after parse(), as it is in a new record. atomsAsked must be empty
// because no row holds an upper-case "/XCL:".
TEST_P(ParseCommandText, ParsesWhatFollowsTheFirstWord) {
    FakeHostServices services;
    services.commandText = GetParam().commandText;
    RecordingCommandLine record(services);
    record.parse();
    EXPECT_EQ(record.arguments, GetParam().arguments);
    EXPECT_EQ(record.calls, GetParam().calls);
    EXPECT_EQ(record.tokenStart, nullptr);
    EXPECT_TRUE(services.atomsAsked.empty());
}

// The first word is skipped whatever it looks like and ends at the first space outside quotes; the
// arguments begin with that space, so "host  /N:A" leaves "  /N:A". A doubled quote does not
// expose the spaces around it, so the path with quotes is still one word. An unreadable command
// line gives empty arguments, not absent ones.
const TextCase TEXT_CASES[] = {
    {"NothingAfterTheFirstWord", "host", "", {}},
    {"EmptyCommandLine", "", "", {}},
    {"CommandLineUnreadable", std::nullopt, "", {}},
    {"ArgumentsStartWithTheSpace", "host  /N:A", "  /N:A", {{"N", "A"}}},
    {"FirstWordMayLookLikeASwitch", "/opt/zv/host -L:x", " -L:x", {{"L", "x"}}},
    {"QuotedProgramPathWithSpace", "/\"opt/my app/host\" /N:A", " /N:A", {{"N", "A"}}},
    {"QuotedProgramPathWithQuote", "\"a \"\"b\"\" c\" /N:A", " /N:A", {{"N", "A"}}},
    {"TrailingSpaceOnly", "host ", " ", {}},
    {"LowerCaseAtomSwitchIsJustASwitch",
     "host /xcl:49152 /N:A",
     " /xcl:49152 /N:A",
     {{"xcl", "49152"}, {"N", "A"}}},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseCommandText, ::testing::ValuesIn(TEXT_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

struct AtomCase {
    const char* label;
    std::string commandText;
    std::vector<uint16_t> atomsAsked;
    std::string arguments;
    Calls calls;
};

// Listed by its case name, not by its bytes.
void PrintTo(const AtomCase& c, std::ostream* out) {
    *out << c.label;
}

class ParseAtom : public ::testing::TestWithParam<AtomCase> {};

// Only atom 0xC000, which is 49152, exists. When it is found, its text takes the place of the
// whole command line and loses its own first word "host.exe". When the lookup fails, the command
// line is parsed as usual, with /XCL as an ordinary option.
TEST_P(ParseAtom, HandsOverOrFallsBack) {
    FakeHostServices services;
    services.atoms[0xC000] = "host.exe /N:A";
    services.commandText = GetParam().commandText;
    RecordingCommandLine record(services);
    record.parse();
    EXPECT_EQ(services.atomsAsked, GetParam().atomsAsked);
    EXPECT_EQ(record.arguments, GetParam().arguments);
    EXPECT_EQ(record.calls, GetParam().calls);
}

// 114688 is 0x1C000, whose low sixteen bits are 0xC000. The digits end at the first other
// character, so "49152z" still names 49152, and no digits at all ask for atom 0. In the last row
// atom 1 is missing and the search ends there: the second switch is not tried, although its atom
// exists.
const AtomCase ATOM_CASES[] = {
    {"AtomPresentCommandLineNotParsed",
     "host /XCL:49152 /N:B /L:x",
     {0xC000},
     " /N:A",
     {{"N", "A"}}},
    {"AtomSwitchAnywhere", "host /N:B -x/XCL:49152z", {0xC000}, " /N:A", {{"N", "A"}}},
    {"LowSixteenBitsNameTheAtom", "host /XCL:114688", {0xC000}, " /N:A", {{"N", "A"}}},
    {"VeryLongNumberDoesNotOverflow",
     "host /XCL:99999999999999999999999999999999999999",
     {0xFFFF},
     " /XCL:99999999999999999999999999999999999999",
     {{"XCL", "99999999999999999999999999999999999999"}}},
    {"AtomMissingCommandLineParsed",
     "host /XCL:49153 /N:B",
     {0xC001},
     " /XCL:49153 /N:B",
     {{"XCL", "49153"}, {"N", "B"}}},
    {"NoNumber", "host /XCL: /N:B", {0}, " /XCL: /N:B", {{"XCL", ""}, {"N", "B"}}},
    {"FirstOccurrenceCounts",
     "host /XCL:1 /XCL:49152",
     {1},
     " /XCL:1 /XCL:49152",
     {{"XCL", "1"}, {"XCL", "49152"}}},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseAtom, ::testing::ValuesIn(ATOM_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

// The atom text has 8 + 2000 characters and is cut to ATOM_TEXT_BUFFER_SIZE - 1, of which "host
// /S:" takes eight. The test needs a buffer smaller than 2009, or nothing would be cut.
TEST(ParseAtom, LongAtomTextIsCutToItsBuffer) {
    FakeHostServices services;
    std::string text = "host /S:" + std::string(2000, 's');
    services.atoms[0xC000] = text;
    services.commandText = "host /XCL:49152";
    CommandLine record(1, services);
    // ASSERT and not EXPECT, because the next line dereferences the optional and must not run when
    // it is empty.
    ASSERT_TRUE(record.optionS.has_value());
    EXPECT_EQ(record.optionS->size(), ATOM_TEXT_BUFFER_SIZE - 1 - std::string("host /S:").size());
}

// The atom text goes through the same parsing as a command line, so "@" and a path in it read a
// response file. A responseFileFailed of 0 shows that the file was read.
TEST(ParseAtom, AtomTextFeedsResponseFilesToo) {
    ScratchDirectory dir;
    std::string opts = dir.write("opts", "-L:from-file");
    FakeHostServices services;
    services.atoms[0xC000] = "host @" + opts;
    services.commandText = "host /XCL:49152";
    CommandLine record(1, services);
    EXPECT_EQ(record.optionL, "from");  // the minus ends the switch inside the file too
    EXPECT_EQ(record.responseFileFailed, 0);
}

}  // namespace
}  // namespace zv::hostenv::testing
