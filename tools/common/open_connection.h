// ZVOpen while the main thread keeps watching for signals.
//
// On the calling side ZVOpen waits until the partner has answered the
// library's greeting or the greeting has timed out (15 s). A user who gives
// up meanwhile should not have to wait for that.
#pragma once

#include <cstdint>
#include <string>

#include "tools/common/signal_watch.h"
#include "tools/common/transport_library.h"

namespace zv::tools {

struct OpenOutcome {
    int32_t status = 0;  // what ZVOpen returned, when signal is 0
    int signal = 0;      // a watched signal that came first
};

// Calls ZVOpen(localName, destinationName) on the process's library call
// thread (library_call_thread.h; threads started by the library inherit the
// blocked signal mask from it) and waits for its result or for one of the
// watched signals, whichever is first. When a signal came first ZVOpen is
// still running: the process must then end without unwinding (_exit), as
// nothing can wait for that call.
OpenOutcome openWatchingSignals(const TransportLibrary& library, const std::string& localName,
                                const std::string& destinationName, const SignalWatch& signals);

}  // namespace zv::tools
