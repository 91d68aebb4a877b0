#include "tools/zvconsole/pty_shell.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "tools/common/signal_watch.h"

extern char** environ;

namespace zv::zvconsole {
namespace {

// The environment for the shell: ours, with TERM replaced.
std::vector<std::string> shellEnvironment(const std::string& term) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "TERM=", 5) != 0) {
            entries.emplace_back(*entry);
        }
    }
    entries.push_back("TERM=" + term);
    return entries;
}

}  // namespace

std::string chooseShell(const char* shellVariable) {
    if (shellVariable != nullptr && shellVariable[0] == '/') {
        return shellVariable;
    }
    return "/bin/sh";
}

PtyShell::~PtyShell() {
    // The serving session ends the shell gently (hang-up, a grace time);
    // whatever is still running here is ended for certain.
    if (running()) {
        hangUp();
        kill();
    }
    closeMaster();
    waitForExit();
}

bool PtyShell::start(const std::string& shell, const std::string& term, TerminalSize size,
                     std::string* error) {
    // Everything the child needs is made before fork: between fork and exec
    // a child of a threaded process may only make async-signal-safe calls.
    std::vector<std::string> environment = shellEnvironment(term);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string path = shell;
    char* argv[] = {path.data(), nullptr};
    static const char kExecFailed[] = "zvconsole: cannot start the shell\r\n";

    winsize window{};
    window.ws_row = size.rows;
    window.ws_col = size.columns;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &window);
    if (pid < 0) {
        *error = std::string("forkpty: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        tools::resetSignalsForChild();
        execve(argv[0], argv, envp.data());
        [[maybe_unused]] const ssize_t written = write(2, kExecFailed, sizeof kExecFailed - 1);
        _exit(127);
    }
    // forkpty's master is not close-on-exec; a later child must not hold it.
    ioctl(master, FIOCLEX);
    master_ = master;
    pid_ = pid;
    return true;
}

bool PtyShell::resize(TerminalSize size) const {
    winsize window{};
    window.ws_row = size.rows;
    window.ws_col = size.columns;
    return master_ >= 0 && ioctl(master_, TIOCSWINSZ, &window) == 0;
}

bool PtyShell::reap(ShellEnd* end) {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got != pid_) {
        return false;
    }
    pid_ = -1;
    end->signalled = WIFSIGNALED(status);
    end->value = end->signalled ? WTERMSIG(status) : WEXITSTATUS(status);
    return true;
}

void PtyShell::hangUp() const {
    if (pid_ > 0) {
        ::kill(-pid_, SIGHUP);
        ::kill(pid_, SIGCONT);
    }
}

void PtyShell::kill() const {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
    }
}

void PtyShell::waitForExit() {
    if (pid_ <= 0) {
        return;
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

void PtyShell::closeMaster() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

}  // namespace zv::zvconsole
