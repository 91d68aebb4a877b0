// A child process of a router test: started in a network namespace of the
// test's own making (or in the test's own), with its stdin, stdout and stderr
// on pipes. Waits read the child's lines until one holds the text asked for;
// their bound only keeps a broken test from hanging, it decides nothing.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zv::routertest {

inline constexpr int kWaitBoundMs = 60000;

// Runs a program to its end (no shell), with its output collected. Returns the
// exit status, -1 when it could not run.
int runProgram(const std::vector<std::string>& argv, std::string* output);

class LabProcess {
  public:
    LabProcess() = default;
    ~LabProcess();
    LabProcess(const LabProcess&) = delete;
    LabProcess& operator=(const LabProcess&) = delete;

    // netns: a name under /run/netns, or empty for the test's namespace.
    // env: NAME=VALUE entries that add to or replace the inherited ones
    // (a later one of the same name wins). runAs: a uid to switch to, or -1.
    bool start(const std::string& netns, const std::vector<std::string>& argv,
               const std::vector<std::string>& env, std::string* error, int runAs = -1);

    bool writeLine(const std::string& line);
    void closeInput();

    // The first line on that stream that contains `needle` and that no
    // earlier wait took; nothing when the bound passed or the stream ended
    // first.
    std::optional<std::string> waitStdout(const std::string& needle, int boundMs = kWaitBoundMs);
    std::optional<std::string> waitStderr(const std::string& needle, int boundMs = kWaitBoundMs);

    // Every line seen so far on the stream (also those taken by waits).
    const std::vector<std::string>& stdoutLines() const { return out_.all; }
    const std::vector<std::string>& stderrLines() const { return err_.all; }

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    void signal(int number);
    // Waits for the end; the exit status, or 128 + signal.
    int wait();

  private:
    struct Stream {
        int fd = -1;
        std::string partial;
        std::vector<std::string> all;
        std::vector<bool> used;  // taken by a wait
        size_t taken = 0;        // every line before this index is used
        bool ended = false;
    };
    // Reads whatever both streams have within the time left; false once the
    // bound passed.
    bool pumpOnce(int waitMs);
    std::optional<std::string> waitOn(Stream& stream, const std::string& needle, int boundMs);
    static void absorb(Stream& stream, const char* data, size_t length);

    pid_t pid_ = -1;
    int input_ = -1;
    Stream out_;
    Stream err_;
};

}  // namespace zv::routertest
