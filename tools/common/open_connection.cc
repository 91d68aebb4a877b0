#include "tools/common/open_connection.h"

#include <poll.h>

#include <atomic>
#include <memory>

#include "tools/common/library_call_thread.h"
#include "tools/common/notifier.h"

namespace zv::tools {
namespace {

// Shared between the waiting thread and the call thread, where ZVOpen may
// outlive the wait when a signal comes first.
struct Opening {
    Notifier done;
    std::atomic<int32_t> status{0};
};

}  // namespace

OpenOutcome openWatchingSignals(const TransportLibrary& library, const std::string& localName,
                                const std::string& destinationName, const SignalWatch& signals) {
    auto opening = std::make_shared<Opening>();
    if (!opening->done.ok() ||
        !LibraryCallThread::shared().post([opening, &library, localName, destinationName] {
            opening->status = library.open(localName.c_str(), destinationName.c_str());
            opening->done.notify();
        })) {
        // No descriptor or no thread to wait on: open here, without
        // watching for signals meanwhile.
        return {library.open(localName.c_str(), destinationName.c_str()), 0};
    }

    pollfd fds[2] = {{signals.fd(), POLLIN, 0}, {opening->done.fd(), POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            continue;  // EINTR; nothing else can fail with these descriptors
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return {opening->status.load(), 0};
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const int signal = signals.take();
            if (signal != 0) {
                return {0, signal};
            }
        }
    }
}

}  // namespace zv::tools
