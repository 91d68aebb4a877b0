// Waiting for one of our own threads to end while signals still count.
#pragma once

#include "tools/common/notifier.h"
#include "tools/common/signal_watch.h"

namespace zv::tools {

// Waits until finished has been notified. Returns 0 then, or the number of
// a watched signal other than SIGCHLD and SIGWINCH (which are passed over)
// that came first: the thread is then still busy (writing
// to an output nobody reads, say) and the process should end without
// waiting for it.
int waitForThreadEnd(const Notifier& finished, const SignalWatch& signals);

}  // namespace zv::tools
