// A helper process for the cross-process tests: started with posix_spawn,
// its standard input, output and error on pipes. Reading a line blocks until
// the child writes one (or ends), so tests wait on what the child says, never
// on time.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace zv::messaging::test {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program with arguments; environment is the test's own with the
    // given variables set (or replaced). False when it cannot be started.
    bool start(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::pair<std::string, std::string>>& environment = {});

    // The next line of standard output without its newline; false at end.
    bool readLine(std::string* line);
    // Everything the child wrote to standard error until it closed it.
    std::string readAllErrors();
    // The read end of the child's standard output, for a test that watches it
    // from its message loop instead of calling readLine.
    int outputDescriptor() const { return output_; }
    void closeInput();
    void kill(int signal);
    // Waits for the child; its exit status as waitpid gives it.
    int wait();

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    std::string pending_;
};

// The path of the helper program built beside the tests (the build's
// tests/, ZV_TEST_HELPER_DIR).
std::string helperPath();

// The path of one of the build's installed programs (bin/, ZV_TEST_BIN_DIR),
// such as zvcat.
std::string installedProgramPath(const std::string& name);

}  // namespace zv::messaging::test
