/*
 * Runs a program on a pseudo-terminal and plays its user, so that a test can type, resize and read
 * what appears. After start(), readSome() is the one step that moves things on: it appends output
 * to screen_ and records the exit in exited_ and status_. waitForScreen() and finish() repeat that
 * step until a deadline, so an exit is noticed only inside them. Once exited_ is set the process
 * has been reaped, and its pid is no longer signalled or waited for.
 */
#include "tests/tools/pty_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tests/tools/tool_process.h"

namespace zv::tooltest {

PtyProcess::~PtyProcess() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) {
        ::close(master_);
    }
    if (pidfd_ >= 0) {
        ::close(pidfd_);
    }
}

bool PtyProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::pair<std::string, std::string>>& environment,
                       const termios& settings, unsigned short rows, unsigned short columns,
                       std::string* error) {
    // execve searches no PATH, so a bare name is taken from binDirectory(), while one with a slash
    // is used as given.
    const std::string path =
        program.find('/') == std::string::npos ? binDirectory() + "/" + program : program;
    std::vector<std::string> words = {path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> entries = toolEnvironment(environment);
    // These pointers refer into words and entries, which must not change until execve. Building
    // them before the fork leaves the child nothing to do but exec.
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    for (std::string& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    winsize window{};
    window.ws_row = rows;
    window.ws_col = columns;
    int master = -1;
    termios initial = settings;
    const pid_t pid = forkpty(&master, nullptr, &initial, &window);
    if (pid < 0) {
        *error = std::string("forkpty: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        execve(path.c_str(), argv.data(), envp.data());
        // A failed exec shows up as exit status 127 from finish(), while start() still returns
        // true. _exit skips the exit handlers and stdio buffers copied from the test.
        _exit(127);
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    pid_ = pid;
    master_ = master;
    // The pidfd turns readable when the process ends, so one poll can wait for output and exit
    // together.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd_ < 0) {
        *error = std::string("pidfd_open: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// True means call again, even if nothing was appended; false means the time ran out, poll failed,
// or the terminal ended after the exit.
bool PtyProcess::readSome(int timeoutMs) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    // An ended process leaves its pidfd readable, which would make every later poll return at
    // once.
    const int count = exited_ ? 1 : 2;
    const int ready = poll(fds, count, timeoutMs);
    if (ready <= 0) {
        return ready < 0 && errno == EINTR;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[8192];
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got > 0) {
            screen_.append(buffer, static_cast<size_t>(got));
            // Returning here puts pending output ahead of the exit check.
            return true;
        }
        if (exited_) {
            return false;  // EIO: nothing holds the terminal any more
        }
    }
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_) {
            exited_ = true;
            // Death by a signal is reported as shells do: SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    return true;
}

// Searches all output from offset `from`, so text split between two reads is still found. With a
// bound of 0 it looks only at what was already gathered.
bool PtyProcess::waitForScreen(const std::string& text, size_t from, int boundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        if (screen_.size() > from && screen_.find(text, from) != std::string::npos) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !readSome(static_cast<int>(left))) {
            return screen_.size() > from && screen_.find(text, from) != std::string::npos;
        }
    }
}

// The keys pass through the terminal's line discipline: byte 3 raises SIGINT if the settings have
// ISIG and the usual VINTR. A partial write counts as failure.
bool PtyProcess::type(const std::string& keys) const {
    return write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

bool PtyProcess::resize(unsigned short rows, unsigned short columns) const {
    winsize window{};
    window.ws_row = rows;
    window.ws_col = columns;
    // The kernel sends SIGWINCH to the foreground process group when the size changes.
    return ioctl(master_, TIOCSWINSZ, &window) == 0;
}

bool PtyProcess::settings(termios* now) const {
    return tcgetattr(master_, now) == 0;
}

void PtyProcess::signal(int signal) const {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, signal);
    }
}

// Gives the exit status, or -1 if the program had to be killed.
int PtyProcess::finish(int boundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!exited_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !readSome(static_cast<int>(left))) {
            if (!exited_) {
                ::kill(pid_, SIGKILL);
                int status = 0;
                waitpid(pid_, &status, 0);
                exited_ = true;
                status_ = -1;
            }
        }
    }
    // What the program wrote just before it ended.
    while (readSome(0)) {
    }
    return status_;
}

bool freshTerminalSettings(termios* settings) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        return false;
    }
    const bool ok = tcgetattr(slave, settings) == 0;
    ::close(slave);
    ::close(master);
    return ok;
}

// Compared field by field, since a memcmp of the whole struct would also cover padding and fields
// left out here, such as c_line.
bool sameTerminalSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace zv::tooltest
