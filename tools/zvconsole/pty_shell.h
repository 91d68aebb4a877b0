// The user's shell on a pseudo-terminal of its own, for the serving side.
#pragma once

#include <sys/types.h>

#include <string>

#include "tools/zvconsole/zvconsole_protocol.h"

namespace zv::zvconsole {

// $SHELL when it is set to an absolute path, else /bin/sh.
std::string chooseShell(const char* shellVariable);

// One shell process on the master side of a pseudo-terminal. Not
// thread-safe as a whole: start() and the end calls belong to one thread;
// masterFd() and resize() may be used from others once start() has returned.
class PtyShell {
  public:
    PtyShell() = default;
    // Ends a shell that still runs (SIGHUP, then SIGKILL to its process
    // group), closes the master and reaps the child.
    ~PtyShell();
    PtyShell(const PtyShell&) = delete;
    PtyShell& operator=(const PtyShell&) = delete;

    // Starts shell (an interactive, non-login shell, in the current
    // directory) as the session leader of a new pseudo-terminal of the given
    // size, with TERM set to term in its environment. False with *error.
    bool start(const std::string& shell, const std::string& term, TerminalSize size,
               std::string* error);

    bool running() const { return pid_ > 0; }
    int masterFd() const { return master_; }
    pid_t pid() const { return pid_; }

    // TIOCSWINSZ on the master: the kernel tells the shell's foreground
    // processes with SIGWINCH.
    bool resize(TerminalSize size) const;

    // Reaps the shell if it has exited (never waits). True with *end once it has.
    bool reap(ShellEnd* end);

    // SIGHUP to the shell's process group, as a terminal hang-up does.
    void hangUp() const;
    // SIGKILL to the process group, for a shell that ignored the hang-up.
    void kill() const;
    // Waits (blocking) until the shell has been reaped.
    void waitForExit();

    void closeMaster();

  private:
    int master_ = -1;
    pid_t pid_ = -1;
};

}  // namespace zv::zvconsole
