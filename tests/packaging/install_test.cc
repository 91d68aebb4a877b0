// The install tree: `cmake --install` of this build into a scratch prefix
// holds the libraries, the header, the pkg-config file, the CMake package
// and the tools, and a tiny host program from outside the project builds
// against it (with pkg-config and with CMake) and runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/tool_process.h"

namespace {

// A status of -1 means that the shell could not be started or did not exit normally; otherwise it
// is the exit code.
struct CommandResult {
    int status = -1;
    std::string output;  // standard output and standard error
};

// Runs a shell command line; the output of both streams is collected.
CommandResult run(const std::string& command) {
    CommandResult result;
    // The redirection is added at the end of the line, so in a list such as "export ...; cc ..."
    // it applies to the last command.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 4096> buffer{};
    size_t got = 0;
    // The pipe is drained before pclose waits; a command with much output would otherwise block on
    // a full pipe and never end.
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), got);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Single quotes keep the shell from expanding anything inside. A quote in the text closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

bool exists(const std::string& path) {
    // stat follows links, so a library name that is a dangling symbolic link counts as absent.
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::string sourceDirectory() {
    const char* dir = std::getenv("ZV_SOURCE_DIR");
    // Without the variable the program has to be started in the project's source directory,
    // because the external host's files are looked up from there.
    return dir != nullptr ? dir : ".";
}

// One install shared by every test of this program.
class InstalledTree : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zvinstall.XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern holds the real directory name
        // from here on.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratch_ = new std::string(pattern);
        prefix_ = new std::string(pattern + "/prefix");
        const CommandResult install =
            run(shellQuoted(ZV_CMAKE_COMMAND) + " --install " + shellQuoted(ZV_BUILD_DIR) +
                " --prefix " + shellQuoted(*prefix_));
        installOutput_ = new std::string(install.output);
        // The status is only stored here. SetUp checks it before each test, so a failed install
        // stops every test body and shows the installer's output.
        installStatus_ = install.status;
    }

    static void TearDownTestSuite() {
        // Setting ZV_PACKAGING_KEEP to any value, even an empty one, leaves the scratch tree in
        // place for inspection.
        if (std::getenv("ZV_PACKAGING_KEEP") == nullptr) {
            std::error_code ignored;
            // The error_code overload reports a failed removal through its argument instead of
            // throwing out of the teardown.
            std::filesystem::remove_all(*scratch_, ignored);
        }
        delete scratch_;
        delete prefix_;
        delete installOutput_;
    }

    void SetUp() override { ASSERT_EQ(installStatus_, 0) << *installOutput_; }

    static std::string prefix() { return *prefix_; }
    static std::string scratch() { return *scratch_; }
    static std::string in(const std::string& relative) { return *prefix_ + "/" + relative; }
    static std::string libdir() { return in(ZV_INSTALL_LIBDIR); }

    // Environment for a command that uses the installed tree only.
    static std::string pkgConfigEnvironment() {
        // PKG_CONFIG_LIBDIR replaces pkg-config's default search directories and PKG_CONFIG_PATH
        // is emptied, so a kadzv32.pc installed elsewhere on the machine cannot be picked up. The
        // trailing space lets a command follow directly.
        return "PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR=" + shellQuoted(libdir() + "/pkgconfig") + " ";
    }

  private:
    // Allocated once in SetUpTestSuite and freed in TearDownTestSuite; the tests get copies
    // through the accessors above.
    static std::string* scratch_;
    static std::string* prefix_;
    static std::string* installOutput_;
    static int installStatus_;
};

std::string* InstalledTree::scratch_ = nullptr;
std::string* InstalledTree::prefix_ = nullptr;
std::string* InstalledTree::installOutput_ = nullptr;
int InstalledTree::installStatus_ = -1;

TEST_F(InstalledTree, HoldsTheLibrariesTheHeaderThePackageFilesAndTheTools) {
    const std::string lib = ZV_INSTALL_LIBDIR;
    const std::string bin = ZV_INSTALL_BINDIR;
    for (const std::string& relative :
         {lib + "/libkadzv32.so", lib + "/libwzvipc32.so", lib + "/libzvplatform.so",
          std::string(ZV_INSTALL_INCLUDEDIR) + "/kadzv32.h", lib + "/pkgconfig/kadzv32.pc",
          lib + "/cmake/kadzv32/kadzv32Config.cmake",
          lib + "/cmake/kadzv32/kadzv32ConfigVersion.cmake", bin + "/zvcat", bin + "/zvconsole",
          bin + "/zvatom"}) {
        // Each missing file is reported by its relative path, and the loop goes on to the next.
        EXPECT_TRUE(exists(in(relative))) << relative;
    }
}

TEST_F(InstalledTree, PkgConfigNamesTheInstalledDirectories) {
    const CommandResult version = run(pkgConfigEnvironment() + "pkg-config --modversion kadzv32");
    ASSERT_EQ(version.status, 0) << version.output << "(is pkg-config installed?)";
    // pkg-config ends its answer with a newline, which is part of the collected output.
    EXPECT_EQ(version.output, std::string(ZV_PROJECT_VERSION) + "\n");

    const CommandResult flags = run(pkgConfigEnvironment() + "pkg-config --cflags --libs kadzv32");
    ASSERT_EQ(flags.status, 0) << flags.output;
    std::istringstream words(flags.output);
    std::string word;
    std::string include;
    std::string library;
    bool linksTheLibrary = false;
    while (words >> word) {
        // rfind with position 0 can match only at the start, so this is a prefix test. If several
        // -I or -L words appear, the last one is kept.
        if (word.rfind("-I", 0) == 0) {
            include = word.substr(2);
        } else if (word.rfind("-L", 0) == 0) {
            library = word.substr(2);
        } else if (word == "-lkadzv32") {
            linksTheLibrary = true;
        }
    }
    EXPECT_TRUE(linksTheLibrary) << flags.output;
    // Compares the directories themselves, not their spelling, so a path that goes through a
    // symbolic link or ".." still matches.
    EXPECT_TRUE(std::filesystem::equivalent(include, in(ZV_INSTALL_INCLUDEDIR))) << flags.output;
    EXPECT_TRUE(std::filesystem::equivalent(library, libdir())) << flags.output;
}

TEST_F(InstalledTree, AnExternalHostBuildsWithPkgConfigAndRuns) {
    // Named apart from the CMake test's build directory, as both tests share one scratch
    // directory.
    const std::string host = scratch() + "/external_host_pc";
    // Exported, so that the pkg-config of the command substitution sees it too.
    const CommandResult build =
        run("export " + pkgConfigEnvironment() + "; " + shellQuoted(ZV_C_COMPILER) + " " +
            ZV_SANITIZE_FLAGS + " " +
            shellQuoted(sourceDirectory() + "/tests/packaging/external_host/external_host.c") +
            " -o " + shellQuoted(host) + " $(pkg-config --cflags --libs kadzv32)");
    ASSERT_EQ(build.status, 0) << build.output;
    // The -L flag helps only the linker. At run time the loader needs the library directory named
    // separately.
    const CommandResult ran =
        run("LD_LIBRARY_PATH=" + shellQuoted(libdir()) + " " + shellQuoted(host));
    EXPECT_EQ(ran.status, 0) << ran.output;
    // The host's zero exit status already covers its own checks; the text also pins the number
    // behind TRANSP_ERROR_CLOSED to -6.
    EXPECT_NE(ran.output.find("gave -6 (TRANSP_ERROR_CLOSED)"), std::string::npos) << ran.output;
}

TEST_F(InstalledTree, AnExternalHostBuildsWithTheCMakePackageAndRuns) {
    const std::string build = scratch() + "/external_host_cmake";
    // The same flags go to the compiler and the linker below, since a sanitizer needs its runtime
    // at link time as well.
    const std::string flags = std::string(ZV_SANITIZE_FLAGS);
    const CommandResult configure = run(
        shellQuoted(ZV_CMAKE_COMMAND) + " -S " +
        shellQuoted(sourceDirectory() + "/tests/packaging/external_host") + " -B " +
        shellQuoted(build) + " -DCMAKE_C_COMPILER=" + shellQuoted(ZV_C_COMPILER) +
        " -DCMAKE_PREFIX_PATH=" + shellQuoted(prefix()) + " -DCMAKE_C_FLAGS=" + shellQuoted(flags) +
        " -DCMAKE_EXE_LINKER_FLAGS=" + shellQuoted(flags));
    // An assertion, because building makes no sense without a configured directory; the configure
    // output is the useful message.
    ASSERT_EQ(configure.status, 0) << configure.output;
    const CommandResult compile =
        run(shellQuoted(ZV_CMAKE_COMMAND) + " --build " + shellQuoted(build));
    ASSERT_EQ(compile.status, 0) << compile.output;
    // No LD_LIBRARY_PATH: the imported target gives the program the path.
    const CommandResult ran = run(shellQuoted(build + "/external_host"));
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_NE(ran.output.find("gave -6 (TRANSP_ERROR_CLOSED)"), std::string::npos) << ran.output;
}

TEST_F(InstalledTree, TheInstalledToolsCarryDataWithTheInstalledLibraries) {
    const std::string data = zv::tooltest::randomBytes(300000, 3);
    const std::string input = scratch() + "/zvcat.in";
    ASSERT_TRUE(zv::tooltest::writeFile(input, data));
    const std::string zvcat = in(std::string(ZV_INSTALL_BINDIR) + "/zvcat");
    const std::string listenerNode = zv::tooltest::uniqueNodeName("install-listen");
    // LD_LIBRARY_PATH is emptied so that a value inherited from the test run cannot point the
    // tools at other libraries.
    const std::vector<std::pair<std::string, std::string>> consentOff = {{"WZVIPC_FEATURES", "0"},
                                                                         {"LD_LIBRARY_PATH", ""}};
    zv::tooltest::ToolProcess listener;
    zv::tooltest::ToolProcess caller;
    std::string error;
    zv::tooltest::ToolLaunch launch;
    launch.program = zvcat;
    launch.arguments = {"--listen", listenerNode};
    launch.environment = consentOff;
    launch.inputPath = "/dev/null";
    launch.outputPath = scratch() + "/zvcat.out";  // a pipe nobody reads would stall the listener
    ASSERT_TRUE(listener.start(launch, &error)) << error;
    // The caller may start only after the listener has announced itself on its error stream;
    // otherwise its connection attempt could come too early.
    ASSERT_TRUE(listener.waitForError("listening as")) << listener.error();
    // The launch record is reused: program and environment stay, while arguments, input and output
    // change for the caller.
    launch.arguments = {"--node", zv::tooltest::uniqueNodeName("install-call"), "--to",
                        listenerNode};
    launch.inputPath = input;
    launch.outputPath = "/dev/null";
    ASSERT_TRUE(caller.start(launch, &error)) << error;
    // The caller is awaited first. The listener is then expected to end by itself with status 0,
    // and only after that is its output file complete enough to compare.
    EXPECT_EQ(caller.finish(), 0) << caller.error();
    EXPECT_EQ(listener.finish(), 0) << listener.error();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300000 random bytes twice.
    EXPECT_TRUE(zv::tooltest::readFile(scratch() + "/zvcat.out") == data);
}

}  // namespace
