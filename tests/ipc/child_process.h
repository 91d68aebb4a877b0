// A child process of the IPC tests with its standard input and output on
// pipes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zv::ipc::testing {

class ChildProcess {
  public:
    // Starts program with the arguments (argv[0] is the program) and the extra
    // environment entries ("NAME=value") added to this process's environment.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {});
    // Kills a child that is still running and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The next line of output without its newline; blocks until it comes.
    // False at end of output.
    bool readLine(std::string* line);
    // Writes the line and a newline to the child's standard input. The child
    // sees the end of its input when this object goes.
    bool writeLine(const std::string& line);
    // Waits for the child to end; its exit status, or -1 when it did not exit
    // normally.
    int wait();

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    int input_ = -1;
    std::string pending_;
};

}  // namespace zv::ipc::testing
