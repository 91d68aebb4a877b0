// Signals received through a descriptor (signalfd) instead of a handler, so
// that a tool's main loop sees them beside its other descriptors, in order.
#pragma once

#include <initializer_list>

#include <signal.h>

namespace zv::tools {

// Blocks the given signals in the calling thread and opens a signalfd for
// them. Make it on the main thread before any other thread starts (including
// the library's, which ZVOpen starts): threads inherit the blocked mask, so
// the signals reach nobody but the descriptor. The destructor closes the
// descriptor and puts the previous mask back.
class SignalWatch {
  public:
    explicit SignalWatch(std::initializer_list<int> signals);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // The next pending signal's number, or 0 when none is pending. Never blocks.
    int take() const;

  private:
    int fd_ = -1;
    sigset_t previous_{};
};

// For a child between fork and exec: unblocks every signal and gives the
// default action back to those a tool ignores (SIGPIPE), so the program
// started does not inherit the tool's signal set-up. Async-signal-safe.
void resetSignalsForChild();

}  // namespace zv::tools
