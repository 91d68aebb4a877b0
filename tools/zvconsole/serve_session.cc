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
#include "tools/common/hello.h"
#include "tools/common/host_packet.h"
#include "tools/common/thread_end_wait.h"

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
    : library_(library),
      config_(config),
      signals_(signals),
      queue_(library, *this, kQueueCapacity),
      receiver_(library, *this) {}

ServeSession::~ServeSession() {
    shutDown();
}

tools::SessionEnd ServeSession::run(std::string* how) {
    queue_.start();
    receiver_.start();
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
        bool shellStarted = false;
        bool pumpEnded = false;
        bool byeArrived = false;
        bool sendingFinished = false;
        std::optional<ShellEnd> shellEnd;
        {
            tools::ToolLock lock(mutex_);
            if (end_) {
                result = *end_;
                break;
            }
            sendingFinished = sendingFinished_;
            shellStarted = shellStarted_;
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
            queue_.post(buildExitPacket(*shellEnd), false);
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
        pollfd fds[2] = {{signals_.fd(), POLLIN, 0}, {events_.fd(), POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) {
            result = tools::SessionEnd::local(std::string("poll: ") + std::strerror(errno));
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            events_.clear();
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const int signal = signals_.take();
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
    }
    shutDown();
    if (interruptedBy != 0 && result.kind == tools::SessionEnd::Kind::kNormal) {
        result = tools::SessionEnd::interrupted(interruptedBy);
    }
    return result;
}

void ServeSession::shutDown() {
    {
        tools::ToolLock lock(mutex_);
        if (closing_) {
            return;
        }
        closing_ = true;
    }
    // ZVClose releases ZVReceive and ZVSend; stopping the queue releases
    // the pump; stopWriting_ releases keys waiting for the shell to read.
    library_.close();
    queue_.stop();
    stopWriting_.notify();
    if (pump_) {
        pump_->stop();
    }
    if (receiver_.started()) {
        const int signal = tools::waitForThreadEnd(receiver_.finished(), signals_);
        if (signal != 0) {
            _exit(128 + signal);
        }
        receiver_.join();
    }
    endShell();
}

void ServeSession::endShell() {
    {
        tools::ToolLock lock(mutex_);
        if (!shellStarted_) {
            return;
        }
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

void ServeSession::endWith(tools::SessionEnd end) {
    {
        tools::ToolLock lock(mutex_);
        if (closing_ || end_) {
            return;
        }
        end_ = std::move(end);
    }
    events_.notify();
}

void ServeSession::postByeAndFinish() {
    bool first = false;
    {
        tools::ToolLock lock(mutex_);
        first = !byePosted_;
        byePosted_ = true;
    }
    if (first) {
        // Nothing of the shell may follow the BYE: the console closes on it.
        queue_.postLast(buildEmptyPacket(kKindBye));
    } else {
        queue_.finish();
    }
}

// --- sending -------------------------------------------------------------------

void ServeSession::packetSent(uint8_t, size_t) {}

void ServeSession::sendFailed(int32_t status) {
    endWith(tools::SessionEnd::transport(status));
}

void ServeSession::sendingFinished() {
    {
        tools::ToolLock lock(mutex_);
        sendingFinished_ = true;
    }
    events_.notify();
}

// --- the shell's output ------------------------------------------------------------

bool ServeSession::chunkRead(const uint8_t* data, size_t length) {
    return queue_.post(buildBytesPacket(kKindScreen, data, length), true);
}

void ServeSession::pumpEnded(int) {
    // End of file or EIO: the shell's side of the terminal has closed.
    {
        tools::ToolLock lock(mutex_);
        pumpEnded_ = true;
    }
    events_.notify();
}

// --- the console's packets -------------------------------------------------------------

bool ServeSession::takeHello(const tools::PacketHeader& header, const uint8_t* payload,
                             size_t length) {
    tools::Hello hello;
    ConsoleHello console;
    if (header.kind != tools::kKindHello || !tools::decodeHello(payload, length, &hello)) {
        endWith(tools::SessionEnd::protocol("the console's first packet is not a hello"));
        return false;
    }
    const std::string mismatch = tools::checkHello(hello, kProtocolName, kProtocolVersion);
    if (!mismatch.empty()) {
        endWith(tools::SessionEnd::protocol(mismatch));
        return false;
    }
    if (!decodeConsoleHello(hello.extra.data(), hello.extra.size(), &console)) {
        endWith(tools::SessionEnd::protocol("a malformed console hello"));
        return false;
    }
    if (console.size.rows == 0 || console.size.columns == 0) {
        console.size = {24, 80};
    }
    const std::string term = isAcceptableTerm(console.term) ? console.term : "dumb";
    std::string error;
    if (!shell_.start(config_.shell, term, console.size, &error)) {
        endWith(tools::SessionEnd::local("cannot start " + config_.shell + ": " + error));
        return false;
    }
    // Keys are written without blocking, so that a shell that does not read
    // cannot hold this thread past the end of the session.
    fcntl(shell_.masterFd(), F_SETFL, fcntl(shell_.masterFd(), F_GETFL) | O_NONBLOCK);

    tools::Hello ours;
    ours.version = kProtocolVersion;
    ours.protocol = kProtocolName;
    std::vector<uint8_t> ourPayload;
    std::vector<uint8_t> packet;
    tools::encodeHello(ours, &ourPayload);
    tools::buildPacket(tools::kKindHello, ourPayload.data(), ourPayload.size(), false, &packet);
    queue_.post(std::move(packet), false);
    {
        tools::ToolLock lock(mutex_);
        shellStarted_ = true;
    }
    events_.notify();
    return true;
}

bool ServeSession::packetArrived(const tools::PacketHeader& header, const uint8_t* payload,
                                 size_t payloadLength) {
    bool shellStarted = false;
    {
        tools::ToolLock lock(mutex_);
        shellStarted = shellStarted_;
    }
    if (!shellStarted) {
        return takeHello(header, payload, payloadLength);
    }
    switch (header.kind) {
        case kKindKeys:
            // A shell that has gone (EIO) or a session that ends (ECANCELED)
            // loses the keys; the control loop sees to the end.
            tools::writeAllUnless(shell_.masterFd(), payload, payloadLength, stopWriting_.fd());
            return true;
        case kKindResize: {
            TerminalSize size;
            if (!readResize(payload, payloadLength, &size)) {
                endWith(tools::SessionEnd::protocol("a malformed RESIZE"));
                return false;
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
            events_.notify();
            return true;
        }
        default:
            endWith(tools::SessionEnd::protocol("a packet of unexpected kind " +
                                                std::to_string(header.kind)));
            return false;
    }
}

void ServeSession::receiveEnded(int32_t status) {
    endWith(tools::SessionEnd::transport(status));
}

void ServeSession::malformedPacket(const std::string& why) {
    endWith(tools::SessionEnd::protocol(why));
}

}  // namespace zv::zvconsole
