/*
 * Runs one console session between the page's channel and the node. run() posts the hello and then
 * loops, turning channel messages into queued packets, while the core calls back helloArrived(),
 * packetArrived() and packetSent() as the connection moves on. Leaving is an exchange of BYEs:
 * leave() starts it from this side, packetArrived() answers or completes it, and a deadline bounds
 * the wait. What the callbacks learn about the ending is kept under mutex_ and read by run() after
 * it closes the core.
 */
#include "tools/zvweb/worker_session.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include "tools/common/host_packet.h"
#include "tools/zvconsole/console_end.h"
#include "tools/zvweb/console_worker.h"

namespace zv::zvweb {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kQueueCapacity = 16;
// After our BYE, how long the node has to answer with its own.
constexpr auto kByeWait = std::chrono::seconds(5);
// The terminal the page's emulator is.
constexpr char kPageTerm[] = "xterm-256color";

}  // namespace

WorkerSession::WorkerSession(const tools::TransportLibrary& library, const WorkerConfig& config,
                             WorkerChannel& channel, const tools::SignalWatch& signals)
    : config_(config),
      channel_(channel),
      // The page calls the partner a node, and so do the worker's messages.
      core_(library, signals, *this, zvconsole::sessionProtocol("node"), kQueueCapacity) {}

WorkerSession::~WorkerSession() {
    // Closing in the destructor body means a callback still reaches this class's overrides and
    // live members; after a completed run() the core has been closed once already.
    core_.close();
}

Phase WorkerSession::phase() const {
    tools::ToolLock lock(reportMutex_);
    return shown_;
}

void WorkerSession::report(Phase phase, uint8_t seconds, const std::string& text) {
    tools::ToolLock lock(reportMutex_);
    // A phase goes out only when its value is above the last one shown, so a repeat or a late
    // report from another thread is dropped.
    if (static_cast<uint8_t>(phase) <= static_cast<uint8_t>(shown_)) {
        return;
    }
    shown_ = phase;
    channel_.send(buildState(phase, seconds, text));
}

tools::SessionEnd WorkerSession::run(std::string* how) {
    core_.start();

    zvconsole::ConsoleHello console;
    // sentSize_ starts as the size in the hello, so readChannel() posts a resize only for a real
    // change.
    console.size = sentSize_ = {config_.size.rows, config_.size.columns};
    console.term = kPageTerm;
    // The hello's ZVSend is what waits for the node's user.
    report(Phase::kAsking, kConsentSeconds,
           "waiting for the user at " + config_.node + " to allow the session");
    core_.postHello(zvconsole::encodeConsoleHello(console));

    bool finishing = false;
    tools::SessionEnd result;
    for (;;) {
        tools::SessionCore::State state;
        if (core_.ended(&state, &result)) {
            break;
        }
        if (state.sendingFinished) {
            break;
        }
        const bool connected = state.helloArrived;
        // The node has not answered our BYE in time: the queue is told to finish, and the loop
        // goes on until the core reports sendingFinished or an end.
        if (leaving_ && !finishing && Clock::now() >= byeDeadline_) {
            finishing = true;
            core_.queue().finish();
        }

        const bool typing = connected && !leaving_;
        // With the queue full the channel is left unread and the notifier is polled instead, so
        // keystrokes wait in the socket. Before the node's hello and while leaving, the count
        // passed below is 0 and neither is watched.
        const bool room = typing && core_.queue().hasRoom();
        pollfd input = {room ? channel_.fd() : core_.queue().roomNotifier().fd(), POLLIN, 0};
        int timeout = -1;
        if (leaving_ && !finishing) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(byeDeadline_ - Clock::now())
                    .count();
            // The cast cuts off part of a millisecond, so one is added: with 1.4 ms left, left is
            // 1 and the wait is 2, which ends past the deadline instead of just before it.
            timeout = left <= 0 ? 0 : static_cast<int>(left) + 1;
        }
        int signal = 0;
        if (!core_.waitForEvent(&input, typing ? 1 : 0, timeout, &signal, &result)) {
            break;
        }
        if (signal != 0) {
            // The first signal leaves in order; a second, or one that
            // comes before the session is up, ends at once.
            interruptedBy_ = signal;
            if (!connected) {
                // Nothing to leave in order yet, and closing could wait
                // as long as the node's user (the hello's ZVSend is still
                // under way): zvweb is told, and the process ends.
                const tools::SessionEnd end = tools::SessionEnd::interrupted(signal);
                channel_.send(buildEnd(outcomeOf(end), endText(end, "", config_.node, false)));
                // _exit runs no destructors, so core_.close() is not reached; SIGTERM (15) gives
                // status 143.
                _exit(128 + signal);
            }
            if (leaving_) {
                result = tools::SessionEnd::interrupted(signal);
                break;
            }
            leave();
        }
        // leaving_ is tested again because the signal branch above may have just set it. A hang-up
        // or error also goes to readChannel(), where receive() tells what happened.
        if (typing && !leaving_ && (input.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (room) {
                readChannel();
            } else {
                core_.queue().roomNotifier().clear();
            }
        }
    }
    core_.close();

    std::optional<zvconsole::ShellEnd> shellEnd;
    bool byeArrived = false;
    {
        tools::ToolLock lock(mutex_);
        shellEnd = shellEnd_;
        byeArrived = byeArrived_;
    }
    // A signal that led to an orderly BYE still counts as an interruption; a result of another
    // kind is kept as it is.
    if (interruptedBy_ != 0 && result.kind == tools::SessionEnd::Kind::kNormal) {
        result = tools::SessionEnd::interrupted(interruptedBy_);
    }
    const std::string ending =
        zvconsole::describeConsoleEnd(shellEnd, leaving_, byeArrived, "node");
    if (!ending.empty()) {
        *how = ending;
    }
    return result;
}

void WorkerSession::readChannel() {
    std::vector<uint8_t> message;
    const int got = channel_.receive(&message);
    if (got < 0) {
        return;
    }
    if (got == 0) {
        leave();  // zvweb closed the console: the page went away
        return;
    }
    switch (message[0]) {
        case kPageKeys: {
            const size_t chunk = zvconsole::maxChunk(zvconsole::kKindKeys);
            // Byte 0 is the message type, so the keys start at 1. If chunk were 1000, a message of
            // 2501 bytes would give packets of 1000, 1000 and 500.
            for (size_t at = 1; at < message.size(); at += chunk) {
                const size_t length = message.size() - at < chunk ? message.size() - at : chunk;
                core_.queue().post(
                    zvconsole::buildBytesPacket(zvconsole::kKindKeys, message.data() + at, length),
                    false);
            }
            return;
        }
        case kPageResize: {
            PageMessage resize;
            std::string why;
            if (!parsePageMessage(message.data(), message.size(), true, &resize, &why)) {
                leave();
                return;
            }
            if (resize.size.rows != sentSize_.rows || resize.size.columns != sentSize_.columns) {
                sentSize_ = {resize.size.rows, resize.size.columns};
                core_.queue().post(zvconsole::buildResizePacket(sentSize_), false);
            }
            return;
        }
        default:  // LEAVE, and anything zvweb would never pass on
            leave();
            return;
    }
}

void WorkerSession::leave() {
    if (leaving_) {
        return;
    }
    leaving_ = true;
    byeDeadline_ = Clock::now() + kByeWait;
    // bye_ is claimed by whichever comes first, this call or the node's BYE in packetArrived(), so
    // that only one of them posts our BYE.
    if (bye_.claim()) {
        core_.queue().post(zvconsole::buildEmptyPacket(zvconsole::kKindBye), false);
    }
}

// --- sending ---------------------------------------------------------------

void WorkerSession::packetSent(uint8_t kind, size_t) {
    if (kind == tools::kKindHello) {
        report(Phase::kAllowed, 0,
               "the user at " + config_.node + " allowed the session; starting the shell");
    }
}

// --- the node's packets ------------------------------------------------------

bool WorkerSession::helloArrived(const tools::Hello&) {
    report(Phase::kConnected, 0, "connected to " + config_.node);
    return true;
}

bool WorkerSession::packetArrived(const tools::PacketHeader& header, const uint8_t* payload,
                                  size_t payloadLength) {
    switch (header.kind) {
        case zvconsole::kKindScreen:
            if (!channel_.send(buildScreen(payload, payloadLength))) {
                core_.end(tools::SessionEnd::local("zvweb closed the console"));
                return false;
            }
            return true;
        case zvconsole::kKindExit: {
            zvconsole::ShellEnd end;
            if (!zvconsole::readExit(payload, payloadLength, &end)) {
                return core_.refuse("a malformed EXIT");
            }
            tools::ToolLock lock(mutex_);
            shellEnd_ = end;
            return true;
        }
        case zvconsole::kKindBye: {
            {
                tools::ToolLock lock(mutex_);
                byeArrived_ = true;
            }
            // Claimed here, the node left first and our BYE goes out as the last packet. Otherwise
            // leave() has claimed ours and this is the answer to it, so the queue can finish.
            if (bye_.claim()) {
                core_.queue().postLast(zvconsole::buildEmptyPacket(zvconsole::kKindBye));
            } else {
                core_.queue().finish();
            }
            core_.wake();
            return true;
        }
        default:
            return core_.refuse("a packet of unexpected kind " + std::to_string(header.kind));
    }
}

}  // namespace zv::zvweb
