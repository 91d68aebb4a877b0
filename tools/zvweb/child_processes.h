// The processes zvweb started (console processes, status queries), reaped
// by pid so that a signal is never sent to a pid that was reaped already
// and may belong to another process by now.
#pragma once

#include <sys/types.h>

#include <set>

namespace zv::zvweb {

// I/O thread only.
class ChildProcesses {
  public:
    void add(pid_t pid) { running_.insert(pid); }
    // Collects every child of ours that has ended (call on SIGCHLD).
    void reap();
    // Sends signal to pid unless it was reaped already.
    void signal(pid_t pid, int signal) const;
    bool empty() const { return running_.empty(); }

  private:
    std::set<pid_t> running_;
};

}  // namespace zv::zvweb
