/*
 * Polls a thread's end notice and the signal descriptor together, without a time limit.
 */
#include "tools/common/thread_end_wait.h"

#include <poll.h>

#include <csignal>

namespace zv::tools {

int waitForThreadEnd(const Notifier& finished, const SignalWatch& signals) {
    pollfd fds[2] = {{finished.fd(), POLLIN, 0}, {signals.fd(), POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) <= 0) {
            continue;
        }
        // Checked first, so when both are ready the result is 0 and the signal stays unread in its
        // descriptor.
        if ((fds[0].revents & POLLIN) != 0) {
            return 0;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const int signal = signals.take();
            if (signal != 0 && signal != SIGCHLD && signal != SIGWINCH) {
                return signal;
            }
        }
    }
}

}  // namespace zv::tools
