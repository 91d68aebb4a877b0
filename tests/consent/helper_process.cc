// The helper process driver: forkpty, a result pipe and a go pipe.
#include "tests/consent/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/consent/test_paths.h"

// Runs the helper program as a child process, either on a new pseudo-terminal or in a session with
// no terminal, and talks to it over pipes. A start call builds the arguments and environment,
// forks, and keeps the parent's pipe ends and the child's pid as shared state for the later calls.
// With a go pipe, release() sends the child one byte; results() then reads the result pipe to its
// end, and wait() reaps the child. Call results() before wait(), since only results() has a time
// limit and notes a stuck child for wait() to kill.
extern char** environ;

namespace consent_test {
namespace {

// Only ends a wait for output that would otherwise hang the test; nothing is
// measured against it.
constexpr int kGuardMs = 20000;

// Resetting to -1 makes a second close harmless, so the destructor can run after closeTerminal(),
// release() or results().
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

std::string nameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

}  // namespace

std::string helperPath() {
    return binDir() + "/consent_box_helper";
}

HelperProcess::~HelperProcess() {
    closeFd(goWrite_);
    closeFd(master_);
    closeFd(resultRead_);
    // The pid must be positive: kill() with 0 or -1 would signal a whole group of processes.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

std::vector<std::string> HelperProcess::environmentForChild() const {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string name = nameOf(*entry);
        bool replaced = name == "ZV_PROMPT";  // never inherit the caller's choice
        for (const std::string& added : environment_) {
            replaced = replaced || nameOf(added) == name;
        }
        if (!replaced) {
            result.push_back(*entry);
        }
    }
    for (const std::string& added : environment_) {
        // An entry with nothing after "=" unsets the variable: "DISPLAY=" has 8 characters, not
        // more than 7 + 1, so the child gets neither it nor the inherited value.
        if (added.size() > nameOf(added).size() + 1) {
            result.push_back(added);
        }
    }
    return result;
}

bool HelperProcess::start(const std::vector<std::string>& arguments, bool underTerminal,
                          bool withGo) {
    int resultPipe[2];
    if (::pipe(resultPipe) != 0) {
        return false;
    }
    int goPipe[2] = {-1, -1};
    if (withGo && ::pipe(goPipe) != 0) {
        ::close(resultPipe[0]);
        ::close(resultPipe[1]);
        return false;
    }
    ::fcntl(resultPipe[0], F_SETFD, FD_CLOEXEC);
    // The child must not keep its own write end, or it could not see end of file on the go pipe.
    // The ends it does use stay open across exec, and their numbers go on its command line.
    if (withGo) {
        ::fcntl(goPipe[1], F_SETFD, FD_CLOEXEC);
    }

    // Everything the child needs is built before fork.
    std::vector<std::string> argvText = {helperPath(), "--result-fd",
                                         std::to_string(resultPipe[1])};
    if (withGo) {
        argvText.push_back("--go-fd");
        argvText.push_back(std::to_string(goPipe[0]));
    }
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers refer into argvText, so it must not change from here until execve.
    for (std::string& text : argvText) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envText = environmentForChild();
    std::vector<char*> envp;
    for (std::string& text : envText) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    // The descriptor closes on exec, but its dup2 copy on 0 does not, so the helper reads
    // /dev/null as standard input.
    int devNull = underTerminal ? -1 : ::open("/dev/null", O_RDWR | O_CLOEXEC);

    pid_t pid = underTerminal ? ::forkpty(&master_, nullptr, nullptr, nullptr) : ::fork();
    if (pid == 0) {
        if (!underTerminal) {
            ::setsid();
            ::dup2(devNull, 0);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (devNull >= 0) {
        ::close(devNull);
    }
    ::close(resultPipe[1]);
    if (withGo) {
        ::close(goPipe[0]);
        goWrite_ = goPipe[1];
    }
    resultRead_ = resultPipe[0];
    // Checked only after the child's pipe ends are closed, so a failed fork leaves no pipe open.
    if (pid < 0) {
        closeFd(resultRead_);
        closeFd(goWrite_);
        return false;
    }
    if (master_ >= 0) {
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    }
    pid_ = pid;
    return true;
}

bool HelperProcess::startUnderTerminal(const std::vector<std::string>& arguments, bool withGo) {
    return start(arguments, true, withGo);
}

bool HelperProcess::startDetached(const std::vector<std::string>& arguments, bool withGo) {
    return start(arguments, false, withGo);
}

bool HelperProcess::release() {
    if (goWrite_ < 0) {
        return false;
    }
    char go = 'g';
    bool ok = ::write(goWrite_, &go, 1) == 1;
    closeFd(goWrite_);
    return ok;
}

bool HelperProcess::waitForScreen(const std::string& text) {
    // Searches everything read so far, so text split over two reads, or already shown before the
    // call, is found.
    while (screen_.find(text) == std::string::npos) {
        if (master_ < 0) {
            return false;
        }
        struct pollfd ready = {master_, POLLIN, 0};
        int n = ::poll(&ready, 1, kGuardMs);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        char buffer[512];
        ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;  // EIO: the terminal's other side is closed
        }
        screen_.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

bool HelperProcess::type(const std::string& keys) {
    return master_ >= 0 &&
           ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

void HelperProcess::closeTerminal() {
    closeFd(master_);
}

std::string HelperProcess::results() {
    std::string text;
    while (resultRead_ >= 0) {
        struct pollfd ready = {resultRead_, POLLIN, 0};
        int n = ::poll(&ready, 1, kGuardMs);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // wait() would otherwise block for good on this child.
            hung_ = true;  // nothing for the guard time: the helper is stuck
            break;
        }
        char buffer[256];
        ssize_t got = ::read(resultRead_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero is end of file, which comes once the child's write end is closed, as start() closed
        // the parent's copy.
        if (got <= 0) {
            closeFd(resultRead_);
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

int HelperProcess::wait() {
    // Reaps once; later calls return the stored raw status, to be read with WIFEXITED and the
    // like.
    if (pid_ > 0 && !reaped_) {
        if (hung_) {
            ::kill(pid_, SIGKILL);
        }
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    return status_;
}

}  // namespace consent_test
