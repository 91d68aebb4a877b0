/*
 * Runs the console process: it waits for the open message on its channel, checks the node name,
 * loads the transport library, opens the connection and hands over to WorkerSession. Signals are
 * watched through a descriptor from the start, so each waiting stage can be interrupted. Each way
 * out after the open message ends with an END message, whose outcome and text come from outcomeOf
 * and endText when a connection or session ended.
 */
#include "tools/zvweb/console_worker.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <vector>

#include "kadzv32.h"
#include "tools/common/node_name_check.h"
#include "tools/common/open_connection.h"
#include "tools/common/signal_watch.h"
#include "tools/common/status_name.h"
#include "tools/common/transport_library.h"
#include "tools/zvweb/worker_channel.h"
#include "tools/zvweb/worker_session.h"

namespace zv::zvweb {
namespace {

// Waits for the channel's first message. 1: *message holds it; 0: the
// channel closed; minus a signal's number when one came first.
int waitForOpen(const WorkerChannel& channel, const tools::SignalWatch& signals,
                std::vector<uint8_t>* message) {
    for (;;) {
        pollfd fds[2] = {{signals.fd(), POLLIN, 0}, {channel.fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            // A failed poll, such as one interrupted by a signal, is simply tried again.
            continue;
        }
        // Signals are looked at before the channel, so a stop request wins when both are ready. If
        // take() yields 0 the channel still gets its turn.
        if ((fds[0].revents & POLLIN) != 0) {
            const int signal = signals.take();
            if (signal != 0) {
                return -signal;
            }
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const int got = channel.receive(message);
            // A negative result means that no message could be taken yet, so the loop goes back to
            // waiting.
            if (got >= 0) {
                return got == 1 ? 1 : 0;
            }
        }
    }
}

int finish(WorkerChannel& channel, Outcome outcome, const std::string& text, int status) {
    channel.send(buildEnd(outcome, text));
    return status;
}

}  // namespace

Outcome outcomeOf(const tools::SessionEnd& end) {
    switch (end.kind) {
        case tools::SessionEnd::Kind::kNormal:
            return Outcome::kFinished;
        case tools::SessionEnd::Kind::kTransport:
            // The same mapping serves a failed open and a session that broke later; endText's
            // connected argument tells the two apart.
            switch (end.status) {
                case TRANSP_ERROR_REFUSED:
                    return Outcome::kRefused;
                case TRANSP_ERROR_NO_RESPONSE:
                    return Outcome::kNoAnswer;
                case TRANSP_ERROR_BUSY:
                    return Outcome::kBusy;
                case TRANSP_ERROR_DELIVERY:
                    return Outcome::kUnreachable;
                // Transport errors without a wording of their own become kConnection, and endText
                // then relies on describeEnd for the detail.
                default:
                    return Outcome::kConnection;
            }
        case tools::SessionEnd::Kind::kProtocol:
            return Outcome::kProtocol;
        case tools::SessionEnd::Kind::kInterrupted:
            return Outcome::kInterrupted;
        case tools::SessionEnd::Kind::kLocal:
        case tools::SessionEnd::Kind::kNoCaller:
            return Outcome::kLocalError;
    }
    return Outcome::kLocalError;
}

std::string endText(const tools::SessionEnd& end, const std::string& how, const std::string& node,
                    bool connected) {
    std::string text;
    switch (outcomeOf(end)) {
        case Outcome::kRefused:
            text = "the user at " + node + " refused the session";
            break;
        case Outcome::kNoAnswer:
            text = "the user at " + node + " did not answer within " +
                   std::to_string(kConsentSeconds) + " seconds";
            break;
        case Outcome::kBusy:
            text = node + " is busy serving another console";
            break;
        case Outcome::kUnreachable:
            text = connected
                       ? "the connection to " + node + " was lost"
                       : node + " cannot be reached (no console serves it, or it is out of reach)";
            break;
        default:
            break;
    }
    const std::string described = tools::describeEnd(end);
    // The parts join as "reason; how (description)". A refusal with an empty how gives "the user
    // at n1 refused the session" followed by the description in brackets.
    if (!how.empty()) {
        text = text.empty() ? how : text + "; " + how;
    }
    // A normal end with a how shows just that; the description is added for other ends, or stands
    // alone when there is nothing else to say.
    if (end.kind != tools::SessionEnd::Kind::kNormal || text.empty()) {
        text = text.empty() ? described : text + " (" + described + ")";
    }
    return text;
}

int runConsoleWorker(int channelFd) {
    // Writing to a channel whose other end has closed should fail with an error, not kill the
    // process before it can leave the session.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any thread starts, so that every thread inherits the mask.
    tools::SignalWatch signals({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
    WorkerChannel channel(channelFd);
    if (!signals.ok()) {
        return finish(channel, Outcome::kLocalError, "the console process cannot watch signals",
                      tools::kExitLocalError);
    }
    std::vector<uint8_t> message;
    const int first = waitForOpen(channel, signals, &message);
    if (first == 0) {
        // The channel is closed, so there is nobody to send an END to.
        return tools::kExitLocalError;
    }
    if (first < 0) {
        // first is a negated signal number, so 128 - first gives the shell's usual status: for
        // SIGTERM (15) it is 128 + 15 = 143.
        return finish(channel, Outcome::kInterrupted,
                      tools::describeEnd(tools::SessionEnd::interrupted(-first)), 128 - first);
    }
    WorkerConfig config;
    std::string why;
    // The name is checked only if the message parsed, and either step leaves its reason in why for
    // the END text.
    if (!parseOpen(message.data(), message.size(), &config.size, &config.node, &why) ||
        !tools::checkNodeName(config.node, &why)) {
        return finish(channel, Outcome::kBadInput, why, tools::kExitUsage);
    }

    tools::TransportLibrary library;
    if (!library.load(&why)) {
        return finish(channel, Outcome::kLocalError, "cannot load the transport library: " + why,
                      tools::kExitLocalError);
    }
    channel.send(buildState(Phase::kReaching, 0, "reaching " + config.node));
    // The process's own pid keeps the names of consoles running side by side apart, as in
    // "zvweb-100-205" and "zvweb-100-206".
    const std::string localName =
        "zvweb-" + std::to_string(::getppid()) + "-" + std::to_string(::getpid());
    const tools::OpenOutcome opened =
        tools::openWatchingSignals(library, localName, config.node, signals);
    if (opened.signal != 0) {
        // The END has to go out first, because _exit ends the process at once without running
        // destructors.
        channel.send(buildEnd(Outcome::kInterrupted,
                              tools::describeEnd(tools::SessionEnd::interrupted(opened.signal))));
        // ZVOpen still runs on its thread: nothing can wait for it.
        _exit(128 + opened.signal);
    }
    if (opened.status != 0) {
        // A failed open is wrapped as a session end, so it gets the same outcome, text and exit
        // code rules as a later failure. Passing false selects "cannot be reached" over "was
        // lost".
        const tools::SessionEnd end = tools::SessionEnd::transport(opened.status);
        library.close();
        return finish(channel, outcomeOf(end), endText(end, "", config.node, false),
                      tools::exitCode(end));
    }

    std::string how;
    WorkerSession session(library, config, channel, signals);
    const tools::SessionEnd end = session.run(&how);
    // Read after run() returns, so it shows how far the session got: a delivery failure in phase
    // kConnected is reported as a lost connection.
    const bool connected = session.phase() == Phase::kConnected;
    return finish(channel, outcomeOf(end), endText(end, how, config.node, connected),
                  tools::exitCode(end));
}

}  // namespace zv::zvweb
