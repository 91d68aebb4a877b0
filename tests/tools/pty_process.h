// A program run on a pseudo-terminal made by the test (forkpty), as a user
// at a terminal would run it: the test types on the master side, reads what
// the program shows, changes the window size and looks at the terminal's
// settings. Reads poll with a bound that only keeps a broken test from
// hanging.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <utility>
#include <vector>

namespace zv::tooltest {

class PtyProcess {
  public:
    PtyProcess() = default;
    ~PtyProcess();  // kills the program if it still runs
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    // Starts program (a name in binDirectory() or a path) on a new terminal
    // of rows x columns with the given settings, and the environment as
    // toolEnvironment() makes it.
    bool start(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::pair<std::string, std::string>>& environment,
               const termios& settings, unsigned short rows, unsigned short columns,
               std::string* error);

    // Reads until the screen output (everything shown so far) holds text,
    // after position from (so a text shown earlier does not count).
    bool waitForScreen(const std::string& text, size_t from = 0, int boundMs = 60000);
    const std::string& screen() const { return screen_; }

    bool type(const std::string& keys) const;
    // TIOCSWINSZ on the terminal: the kernel sends SIGWINCH to the program.
    bool resize(unsigned short rows, unsigned short columns) const;
    // The terminal's settings as the program has left them.
    bool settings(termios* now) const;

    void signal(int signal) const;
    // Reads the rest and waits for the program: its exit status, 128 + a
    // signal, or -1 when boundMs passed (it is then killed).
    int finish(int boundMs = 60000);

  private:
    bool readSome(int timeoutMs);

    pid_t pid_ = -1;
    int master_ = -1;
    int pidfd_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::string screen_;
};

// The settings of a new pseudo-terminal (cooked mode, echo on), false when
// none can be opened.
bool freshTerminalSettings(termios* settings);

// The settings that matter for "the terminal is as it was": modes and the
// control characters (the speeds and line discipline do not change).
bool sameTerminalSettings(const termios& a, const termios& b);

}  // namespace zv::tooltest
