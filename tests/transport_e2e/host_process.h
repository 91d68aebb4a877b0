// One test host process (zv_test_host) started by a test, with pipes on its
// standard input and output, so that the test orders two hosts by what they
// print and tells them when to go on. Reads wait on the pipe (poll) with a
// bound that only keeps a broken test from hanging.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zv::e2e {

struct HostLaunch {
    std::vector<std::string> words;  // the host's arguments
    // Variables set (or, with an empty value, removed) on top of the test's
    // own environment.
    std::vector<std::pair<std::string, std::string>> environment;
    std::string directory;  // the working directory; empty: the test's
};

class HostProcess {
  public:
    HostProcess() = default;
    ~HostProcess();  // kills the host if it is still running
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Starts zv_test_host from ZV_TEST_HELPER_DIR. False, with *error, on failure.
    bool start(const std::string& name, const HostLaunch& launch, std::string* error);

    // Reads until a line that starts with the words of `prefix` ("step=3",
    // "step=3 recv", ...), which it stores in *line. False at the end of the
    // output, at a "host result=fail" line, or when boundMs passes first.
    bool expectLine(const std::string& prefix, std::string* line, int boundMs = 120000);
    // expectLine for "step=N" and a result=ok in that line.
    bool expectStepOk(int step, std::string* line = nullptr, int boundMs = 120000);
    // Waits until the host prints "step=N wait".
    bool expectWait(int step, int boundMs = 120000);
    // Waits until every host has printed its "step=N wait", reading all of
    // them at once: false as soon as one of them fails or ends first, so a
    // host that fails while the test waits for another is seen at once.
    static bool expectWaits(const std::vector<std::pair<HostProcess*, int>>& hosts,
                            int boundMs = 120000);

    void go() { sendLine("go"); }
    void advance(uint32_t milliseconds) { sendLine("advance " + std::to_string(milliseconds)); }
    void sendLine(const std::string& line);

    // Reads the rest of the output and waits for the host to end. The exit
    // status, or -1 when it had to be killed after boundMs, or was killed by
    // a signal.
    int finish(int boundMs = 120000);

    // Every line read so far, for failure messages.
    std::string transcript() const;
    pid_t pid() const { return pid_; }
    const std::string& name() const { return name_; }

  private:
    bool readLine(std::string* line, int boundMs);
    // A complete line already read, if there is one.
    bool takeBufferedLine(std::string* line);
    // One read of what the pipe holds (after poll said so); false at its end.
    bool readChunk();
    void kill();

    std::string name_;
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

// A private scratch directory, removed with everything in it at the end
// (kept when ZV_E2E_KEEP is set, for a look after a failure).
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

// ZV_TEST_LIB_DIR (the build's lib/: the installed libraries) and
// ZV_TEST_HELPER_DIR (tests/: the test programs, among them zv_test_host,
// and the test libraries, among them the recording library).
std::string libraryDirectory();
std::string binaryDirectory();

// A node name no other test running at the same time uses.
std::string uniqueName(const std::string& stem);

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace zv::e2e
