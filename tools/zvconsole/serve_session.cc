#include "tools/zvconsole/serve_session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tools/common/fd_io.h"
#include "tools/common/host_packet.h"

namespace zv::zvconsole {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kQueueCapacity = 16;
// After the shell has exited and our BYE is out, how long the console has
// to answer with its own before we close anyway.
constexpr auto kByeWait = std::chrono::seconds(5);
// How long a shell has to end after the hang-up before it is killed.
constexpr auto kHangUpGrace = std::chrono::seconds(2);

std::string describeShellEnd(const ShellEnd& end) {
    if (end.signalled) {
        return "the shell was ended by " + tools::signalName(end.value);
    }
    return "the shell exited with status " + std::to_string(end.value);
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

}  // namespace

ServeSession::ServeSession(const tools::TransportLibrary& library, const ServeConfig& config,
                           const tools::SignalWatch& signals)
    : config_(config),
      signals_(signals),
      core_(library, signals, *this, sessionProtocol("console"), kQueueCapacity) {}

ServeSession::~ServeSession() {
    core_.close();
}

tools::SessionEnd ServeSession::run(std::string* how) {
    core_.start();
    const auto started = Clock::now();
    const auto waitUntil = started + std::chrono::seconds(config_.waitSeconds);
    // Set when this side says goodbye first (the shell exited, or a signal):
    // the console then has until byeDeadline to answer with its own BYE, so
    // that it is not left sending to a node that has gone.
    Clock::time_point byeDeadline{};
    bool byeFirst = false;
    bool draining = false;
    int interruptedBy = 0;
    tools::SessionEnd result;
    for (;;) {
        tools::SessionCore::State state;
        if (core_.ended(&state, &result)) {
            break;
        }
        const bool sendingFinished = state.sendingFinished;
        const bool shellStarted = state.helloArrived;
        bool pumpEnded = false;
        bool byeArrived = false;
        std::optional<ShellEnd> shellEnd;
        {
            tools::ToolLock lock(mutex_);
            shellEnd = shellEnd_;
            pumpEnded = pumpEnded_;
            byeArrived = byeArrived_;
        }
        if (byeArrived && !byeFirst) {
            *how = "the console left";
        }
        if (sendingFinished && (byeArrived || (byeFirst && Clock::now() >= byeDeadline))) {
            break;  // a normal end
        }
        if (shellStarted && !pump_) {
            pump_.emplace(shell_.masterFd(), maxChunk(kKindScreen),
                          static_cast<tools::FdPump::Listener&>(*this));
            pump_->start();
            std::fprintf(stderr, "zvconsole: a console connected; running %s (pid %d)\n",
                         config_.shell.c_str(), static_cast<int>(shell_.pid()));
        }
        if (shellEnd && pump_ && !draining) {
            // Whatever the shell wrote before it ended is still to be read.
            draining = true;
            pump_->drainAndStop();
        }
        if (shellEnd && pumpEnded && !byeArrived && !byeFirst) {
            byeFirst = true;
            byeDeadline = Clock::now() + kByeWait;
            *how = describeShellEnd(*shellEnd);
            core_.queue().post(buildExitPacket(*shellEnd), false);
            postByeAndFinish();
        }
        if (!shellStarted && config_.waitSeconds != 0 && Clock::now() >= waitUntil) {
            result = tools::SessionEnd::noCaller(std::to_string(config_.waitSeconds) + " s");
            break;
        }

        int timeout = -1;
        if (!shellStarted && config_.waitSeconds != 0) {
            timeout = millisecondsUntil(waitUntil);
        }
        if (byeFirst && !byeArrived) {
            timeout = millisecondsUntil(byeDeadline);
        }
        int signal = 0;
        if (!core_.waitForEvent(nullptr, 0, timeout, &signal, &result)) {
            break;
        }
        if (signal == SIGCHLD) {
            ShellEnd end;
            if (shellStarted && shell_.reap(&end)) {
                tools::ToolLock lock(mutex_);
                shellEnd_ = end;
            }
        } else if (signal != 0) {
            // With a console connected, the first signal says goodbye
            // (the console then ends at once instead of waiting for a
            // delivery error); a second one, or one before, ends now.
            if (!shellStarted || interruptedBy != 0 || byeArrived) {
                result = tools::SessionEnd::interrupted(signal);
                break;
            }
            interruptedBy = signal;
            if (!byeFirst) {
                byeFirst = true;
                byeDeadline = Clock::now() + kByeWait;
                postByeAndFinish();
            }
        }
    }
    core_.close();
    if (interruptedBy != 0 && result.kind == tools::SessionEnd::Kind::kNormal) {
        result = tools::SessionEnd::interrupted(interruptedBy);
    }
    return result;
}

void ServeSession::releaseThreads() {
    // ZVClose has released ZVReceive and ZVSend, and the stopped queue the
    // pump; stopWriting_ releases keys waiting for the shell to read.
    stopWriting_.notify();
    if (pump_) {
        pump_->stop();
    }
}

void ServeSession::closed() {
    endShell();
}

void ServeSession::endShell() {
    if (!core_.helloArrived()) {
        return;
    }
    ShellEnd end;
    if (!shell_.running() || shell_.reap(&end)) {
        return;
    }
    shell_.hangUp();
    shell_.closeMaster();
    const auto deadline = Clock::now() + kHangUpGrace;
    while (shell_.running() && Clock::now() < deadline) {
        pollfd fds[1] = {{signals_.fd(), POLLIN, 0}};
        if (poll(fds, 1, millisecondsUntil(deadline)) > 0) {
            signals_.take();  // SIGCHLD, or a second signal: either way look again
        }
        shell_.reap(&end);
    }
    if (shell_.running()) {
        shell_.kill();
        shell_.waitForExit();
    }
}

void ServeSession::postByeAndFinish() {
    if (bye_.claim()) {
        // Nothing of the shell may follow the BYE: the console closes on it.
        core_.queue().postLast(buildEmptyPacket(kKindBye));
    } else {
        core_.queue().finish();
    }
}

// --- the shell's output ------------------------------------------------------------

bool ServeSession::chunkRead(const uint8_t* data, size_t length) {
    return core_.queue().post(buildBytesPacket(kKindScreen, data, length), true);
}

void ServeSession::pumpEnded(int) {
    // End of file or EIO: the shell's side of the terminal has closed.
    {
        tools::ToolLock lock(mutex_);
        pumpEnded_ = true;
    }
    core_.wake();
}

// --- the console's packets -------------------------------------------------------------

bool ServeSession::helloArrived(const tools::Hello& hello) {
    ConsoleHello console;
    if (!decodeConsoleHello(hello.extra.data(), hello.extra.size(), &console)) {
        return core_.refuse("a malformed console hello");
    }
    if (console.size.rows == 0 || console.size.columns == 0) {
        console.size = {24, 80};
    }
    const std::string term = isAcceptableTerm(console.term) ? console.term : "dumb";
    std::string error;
    if (!shell_.start(config_.shell, term, console.size, &error)) {
        core_.end(tools::SessionEnd::local("cannot start " + config_.shell + ": " + error));
        return false;
    }
    // Keys are written without blocking, so that a shell that does not read
    // cannot hold this thread past the end of the session.
    fcntl(shell_.masterFd(), F_SETFL, fcntl(shell_.masterFd(), F_GETFL) | O_NONBLOCK);

    core_.postHello();
    return true;  // the core publishes the running shell to the control loop
}

bool ServeSession::packetArrived(const tools::PacketHeader& header, const uint8_t* payload,
                                 size_t payloadLength) {
    switch (header.kind) {
        case kKindKeys:
            // A shell that has gone (EIO) or a session that ends (ECANCELED)
            // loses the keys; the control loop sees to the end.
            tools::writeAllUnless(shell_.masterFd(), payload, payloadLength, stopWriting_.fd());
            return true;
        case kKindResize: {
            TerminalSize size;
            if (!readResize(payload, payloadLength, &size)) {
                return core_.refuse("a malformed RESIZE");
            }
            shell_.resize(size);
            return true;
        }
        case kKindBye: {
            {
                tools::ToolLock lock(mutex_);
                byeArrived_ = true;
            }
            postByeAndFinish();
            core_.wake();
            return true;
        }
        default:
            return core_.refuse("a packet of unexpected kind " + std::to_string(header.kind));
    }
}

}  // namespace zv::zvconsole
