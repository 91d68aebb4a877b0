/*
 * Polls each recorded pid without blocking and forgets those that have ended, so that signals
 * reach only children still recorded.
 */
#include "tools/zvweb/child_processes.h"

#include <sys/wait.h>

#include <csignal>

namespace zv::zvweb {

void ChildProcesses::reap() {
    for (auto it = running_.begin(); it != running_.end();) {
        int status = 0;
        if (::waitpid(*it, &status, WNOHANG) == *it) {
            it = running_.erase(it);
        } else {
            ++it;
        }
    }
}

void ChildProcesses::signal(pid_t pid, int signal) const {
    // kill() takes 0 and negative numbers as groups of processes, so a pid still at -1 must stop
    // here.
    if (pid > 0 && running_.count(pid) != 0) {
        ::kill(pid, signal);
    }
}

}  // namespace zv::zvweb
