// Runs consent_box_helper as a separate process, the way a user meets it:
// under a new pseudo-terminal (typing keys, reading the screen, closing the
// terminal), or detached from any terminal. The helper reports its results on
// a pipe of its own, so they arrive also when the terminal is gone.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace consent_test {

class HelperProcess {
  public:
    HelperProcess() = default;
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Environment entries "NAME=value" added to (or replacing in) the test's
    // own; "NAME=" with nothing after removes NAME.
    void setEnvironment(std::vector<std::string> entries) { environment_ = std::move(entries); }

    // Starts the helper with arguments (after the program name) under a new
    // pseudo-terminal whose controlling process it is. A go pipe is passed as
    // "--go-fd N" first when withGo is true; release() then lets it start.
    bool startUnderTerminal(const std::vector<std::string>& arguments, bool withGo = false);
    // Starts it in a new session without a controlling terminal, standard
    // input from /dev/null.
    bool startDetached(const std::vector<std::string>& arguments, bool withGo = false);

    // Lets a helper started withGo go on.
    bool release();

    // Reads the terminal until its output contains text. False when the
    // terminal ended first or nothing came for the guard time (a hang).
    bool waitForScreen(const std::string& text);
    const std::string& screen() const { return screen_; }

    // Types keys on the terminal.
    bool type(const std::string& keys);
    // Closes the terminal's master side: the helper's terminal hangs up.
    void closeTerminal();

    // Reads the result pipe to its end (the helper has exited or closed it).
    // When nothing comes for the guard time the helper counts as stuck.
    std::string results();
    // Waits for the helper to end (killing a stuck one first); returns its
    // wait status.
    int wait();

  private:
    bool start(const std::vector<std::string>& arguments, bool underTerminal, bool withGo);
    std::vector<std::string> environmentForChild() const;

    std::vector<std::string> environment_;
    pid_t pid_ = -1;
    int master_ = -1;
    int resultRead_ = -1;
    int goWrite_ = -1;
    std::string screen_;
    bool reaped_ = false;
    bool hung_ = false;
    int status_ = 0;
};

// The path of the helper program.
std::string helperPath();

}  // namespace consent_test
