/*
 * Routes chosen signals into a non-blocking descriptor that a poll loop can read, and clears
 * inherited signal settings for a child process.
 */
#include "tools/common/signal_watch.h"

#include <sys/signalfd.h>
#include <unistd.h>

namespace zv::tools {

SignalWatch::SignalWatch(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : signals) {
        sigaddset(&set, signal);
    }
    // Blocking comes first: an unblocked signal would take its normal action instead of staying
    // pending for the descriptor.
    if (pthread_sigmask(SIG_BLOCK, &set, &previous_) != 0) {
        return;
    }
    fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

SignalWatch::~SignalWatch() {
    if (fd_ >= 0) {
        ::close(fd_);
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
}

int SignalWatch::take() const {
    signalfd_siginfo info{};
    const ssize_t got = read(fd_, &info, sizeof info);
    // With nothing pending the non-blocking read returns -1, reported as 0.
    if (got != static_cast<ssize_t>(sizeof info)) {
        return 0;
    }
    return static_cast<int>(info.ssi_signo);
}

void resetSignalsForChild() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // exec keeps ignored signals and the blocked mask, so both are reset beforehand.
    sigaction(SIGPIPE, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace zv::tools
