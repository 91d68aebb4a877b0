// parse() against the real platform: the process's own directories, real
// directory changes and real global atoms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/atoms.h"
#include "tests/hostenv/test_support.h"

namespace zv::hostenv::testing {
namespace {

namespace fs = std::filesystem;

// The real system, except for the environment variable and the command line.
class SystemWithDataDirectory : public HostServices {
  public:
    // Absent means that the variable is not set.
    std::optional<std::string> dataDirectory;
    // A program name and nothing else, so by default no option is parsed.
    std::string commandText = "host";

    bool environmentVariable(const char* name, std::string* value) override {
        // Any other variable is reported as unset, whatever the environment of the test run holds.
        if (std::string(name) != "ZORVIK_DATA_DIR" || !dataDirectory) {
            return false;
        }
        *value = *dataDirectory;
        return true;
    }
    bool commandLine(std::string* text) override {
        *text = commandText;
        return true;
    }
};

std::string withSlash(const fs::path& path) {
    std::string text = path.string();
    // The root path already ends in a slash; adding another would give "//".
    return text == "/" ? text : text + "/";
}

// A directory below `base` whose path is longer than the directory buffer.
fs::path longDirectory(const fs::path& base) {
    fs::path deep = base;
    // Each round adds 41 characters, a slash and a 40-character name, until the path is strictly
    // longer than the buffer. Many short components are needed because file systems limit the
    // length of a single name.
    while (deep.string().size() <= DIRECTORY_BUFFER_SIZE) {
        deep /= std::string(40, 'd');
    }
    fs::create_directories(deep);
    return deep;
}

TEST(SystemParse, RecordsTheProcessDirectories) {
    SystemWithDataDirectory services;
    // The 1 makes the constructor parse at once; the recording class of the other tests passes 0
    // to avoid that.
    CommandLine record(1, services);
    EXPECT_EQ(record.currentDirectory, withSlash(fs::current_path()));
    EXPECT_EQ(record.programDirectory, withSlash(fs::canonical("/proc/self/exe").parent_path()));
    // Without the variable, the program's own directory serves as the data directory.
    EXPECT_EQ(record.dataDirectory, record.programDirectory);
    EXPECT_EQ(record.dataDirectoryOk, 1);
}

TEST(SystemParse, RootAsCurrentDirectory) {
    // Created before the change, so the other tests get their directory back even if this one
    // fails.
    CurrentDirectoryGuard guard;
    fs::current_path("/");
    SystemWithDataDirectory services;
    services.dataDirectory = "/tmp";
    CommandLine record(1, services);
    EXPECT_EQ(record.currentDirectory, "/");
    EXPECT_EQ(record.dataDirectoryOk, 1);
    // The attempt to enter /tmp must end with a return to the root directory.
    EXPECT_EQ(fs::current_path(), "/");
}

struct DataDirectoryCase {
    const char* label;
    const char* below;  // below the scratch directory; nullptr: the scratch directory itself
    int dataDirectoryOk;
};

// Listed by its case name, not by its bytes.
void PrintTo(const DataDirectoryCase& c, std::ostream* out) {
    *out << c.label;
}

class SystemDataDirectory : public ::testing::TestWithParam<DataDirectoryCase> {};

TEST_P(SystemDataDirectory, IsTriedAndTheCurrentDirectoryComesBack) {
    ScratchDirectory dir;
    dir.write("file", "not a directory");
    fs::path target = GetParam().below ? dir.path() / GetParam().below : dir.path();
    // This path depends on the scratch directory and cannot stand in the table, so the case is
    // recognised by its label. Renaming the label means changing this line as well.
    if (std::string(GetParam().label) == "LongerThanTheBuffer") {
        target = longDirectory(dir.path());
    }
    const fs::path before = fs::current_path();

    SystemWithDataDirectory services;
    services.dataDirectory = target.string();
    CommandLine record(1, services);
    EXPECT_EQ(record.dataDirectoryOk, GetParam().dataDirectoryOk);
    // The directory is recorded with its closing slash even if it could not be entered;
    // dataDirectoryOk alone tells the difference.
    EXPECT_EQ(record.dataDirectory, target.string() + "/");
    EXPECT_EQ(fs::current_path(), before);
}

const DataDirectoryCase SYSTEM_DATA_CASES[] = {
    {"Enterable", nullptr, 1},
    {"Missing", "missing", 0},
    {"RegularFile", "file", 0},
    {"LongerThanTheBuffer", nullptr, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, SystemDataDirectory, ::testing::ValuesIn(SYSTEM_DATA_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SystemParse, CurrentDirectoryLongerThanTheBufferIsKeptAndNotLeft) {
    ScratchDirectory dir;
    fs::path deep = longDirectory(dir.path());
    // Declared after the scratch directory and so destroyed first: the process leaves the deep
    // directory before it is removed.
    CurrentDirectoryGuard guard;
    fs::current_path(deep);

    SystemWithDataDirectory services;
    services.dataDirectory = dir.path().string();
    CommandLine record(1, services);
    EXPECT_EQ(record.currentDirectory, deep.string() + "/");
    // The data directory exists and could be entered, yet the result is 0 because the current
    // directory is longer than the buffer. The process stays where it was.
    EXPECT_EQ(record.dataDirectoryOk, 0);
    EXPECT_EQ(fs::current_path(), deep);
}

TEST(SystemParse, EnterDataDirectoryReallyEntersIt) {
    ScratchDirectory dir;
    CurrentDirectoryGuard guard;
    SystemWithDataDirectory services;
    CommandLine record(1, services);
    // Set after the constructor has parsed, which shows that enterDataDirectory uses the field's
    // value at the time of the call.
    record.dataDirectory = dir.path().string() + "/";
    ASSERT_EQ(record.enterDataDirectory(), 1);
    EXPECT_EQ(fs::current_path(), dir.path());
    // Goes back to the directory recorded during construction.
    record.returnToCurrentDirectory();
    EXPECT_EQ(withSlash(fs::current_path()), record.currentDirectory);
}

class SystemAtom : public ::testing::Test {
  protected:
    // Gives each test an atom table in its own scratch directory, apart from the one of the user's
    // session.
    void SetUp() override { ASSERT_EQ(setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1), 0); }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

    ScratchDirectory dir_;
};

TEST_F(SystemAtom, PresentAtomIsParsedInsteadAndLeftInPlace) {
    platform::Atom atom = platform::globalAddAtom("host.exe /N:A");
    ASSERT_NE(atom, 0);
    SystemWithDataDirectory services;
    services.commandText = "host /XCL:" + std::to_string(atom) + " /N:B /L:x";
    CommandLine record(1, services);
    EXPECT_EQ(record.optionN, "A");
    EXPECT_FALSE(record.optionL.has_value());
    // The program name is cut off the atom's text and the blank behind it is kept.
    EXPECT_EQ(record.arguments, " /N:A");
    // Finding the same number again proves that parsing did not delete the atom.
    EXPECT_EQ(platform::globalFindAtom("host.exe /N:A"), atom);
    EXPECT_EQ(platform::globalDeleteAtom(atom), 0);
}

TEST_F(SystemAtom, MissingAtomLeavesTheCommandLine) {
    platform::Atom atom = platform::globalAddAtom("host.exe /N:A");
    ASSERT_NE(atom, 0);
    // The number now refers to nothing, so the text that carries it is parsed itself and /N:B
    // takes effect.
    ASSERT_EQ(platform::globalDeleteAtom(atom), 0);
    SystemWithDataDirectory services;
    services.commandText = "host /XCL:" + std::to_string(atom) + " /N:B";
    CommandLine record(1, services);
    EXPECT_EQ(record.optionN, "B");
}

}  // namespace
}  // namespace zv::hostenv::testing
