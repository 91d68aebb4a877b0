/*
 * Starts a console process: a socket pair is made, the process forks, and the child moves its end
 * to the fixed descriptor before it execs the given program. The caller ends up with the child's
 * pid and the other end of the pair. A failure in the child shows only as exit status 127, since
 * startWorker() returns true without waiting for the exec.
 */
#include "tools/zvweb/worker_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "tools/common/signal_watch.h"
#include "tools/zvweb/console_worker.h"

namespace zv::zvweb {

std::string ownProgramPath() {
    char path[4096];
    // readlink writes no terminator, so the string is built from the returned length.
    const ssize_t got = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (got <= 0) {
        return {};
    }
    return std::string(path, static_cast<size_t>(got));
}

bool startWorker(const std::string& program, pid_t* pid, int* parentFd, std::string* why) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        *why = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    // Taken before the fork so the child can tell whether zvweb died before prctl took effect; no
    // signal would come for that death.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        *why = std::string("fork: ") + std::strerror(errno);
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            _exit(127);
        }
        // A group of its own: a Ctrl-C at zvweb's terminal is zvweb's to
        // handle (it ends every console in order), not each console's.
        ::setpgid(0, 0);
        if (pair[1] == kWorkerChannelFd) {
            ::fcntl(pair[1], F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
        } else if (::dup2(pair[1], kWorkerChannelFd) < 0) {
            _exit(127);
        }
        // Where close_range is not available, the descriptors are closed one by one.
        if (::syscall(SYS_close_range, kWorkerChannelFd + 1, ~0U, 0) != 0) {
            for (int fd = kWorkerChannelFd + 1; fd < 4096; ++fd) {
                ::close(fd);
            }
        }
        tools::resetSignalsForChild();
        char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(kWorkerCommand),
                              nullptr};
        ::execv(program.c_str(), argv);
        _exit(127);
    }
    ::close(pair[1]);
    *pid = child;
    *parentFd = pair[0];
    return true;
}

}  // namespace zv::zvweb
