// A tool (zvcat, zvconsole serve) started by a test: its standard input
// from a file or a pipe, its standard output to a file or a pipe, its
// standard error always a pipe. Every wait polls the pipes and the process
// (a pidfd) with a bound that only keeps a broken test from hanging.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace zv::tooltest {

// The build's bin/ directory (ZV_TEST_BIN_DIR: the installed programs), lib/
// directory (ZV_TEST_LIB_DIR: the installed libraries) and tests/ directory
// (ZV_TEST_HELPER_DIR: the test programs and test libraries, such as the
// fake transport and the recording library).
std::string binDirectory();
std::string libDirectory();
std::string testDirectory();

// The test's environment without any setting of ours (every WZVIPC_,
// WZVIPC32_, ZV_, ZORVIK_ and KADZV32_ variable but ZV_TEST_* and
// ZV_SOURCE_DIR), with changes applied on top: an empty value removes a
// variable. As NAME=VALUE entries.
std::vector<std::string> toolEnvironment(
    const std::vector<std::pair<std::string, std::string>>& changes);

struct ToolLaunch {
    std::string program;  // a name in binDirectory(), or a path
    std::vector<std::string> arguments;
    // Applied as toolEnvironment() says.
    std::vector<std::pair<std::string, std::string>> environment;
    std::string inputPath;   // empty: a pipe, fed with writeInput()
    std::string outputPath;  // empty: a pipe, read into output()
    std::string directory;   // empty: the test's own
};

class ToolProcess {
  public:
    ToolProcess() = default;
    ~ToolProcess();  // kills the process if it still runs
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool start(const ToolLaunch& launch, std::string* error);

    // Reads until standard error holds text. False when the process ended
    // or boundMs passed first.
    bool waitForError(const std::string& text, int boundMs = 60000);
    // Reads until the output pipe has given at least bytes bytes.
    bool waitForOutput(size_t bytes, int boundMs = 60000);

    // Writes to the input pipe (blocking); false when it is closed.
    bool writeInput(const std::string& bytes);
    void closeInput();

    void signal(int signal) const;

    // Reads both pipes to their end and waits for the process: its exit
    // status, 128 + the signal that ended it, or -1 when boundMs passed
    // (it is then killed).
    int finish(int boundMs = 120000);

    const std::string& error() const { return error_; }
    const std::string& output() const { return output_; }
    pid_t pid() const { return pid_; }

  private:
    // One round of poll over the pipes and the process. False when boundMs
    // passed without anything happening or nothing is left to wait for.
    bool pump(int timeoutMs);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int input_ = -1;
    int outputPipe_ = -1;
    int errorPipe_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::string output_;
    std::string error_;
};

// A private scratch directory, removed with its content when the object
// goes (kept when ZV_TOOLS_KEEP is set, to look at after a failure).
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A node name no other test run uses at the same time.
std::string uniqueNodeName(const std::string& stem);

// Files of test data, written and compared in one piece.
bool writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
// size bytes from a seeded generator: random bytes, or compressible text.
std::string randomBytes(size_t size, uint64_t seed);
std::string compressibleText(size_t size, uint64_t seed);

}  // namespace zv::tooltest
