#include "tools/zvweb/worker_session.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include "tools/common/hello.h"
#include "tools/common/host_packet.h"
#include "tools/common/thread_end_wait.h"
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
    : library_(library),
      config_(config),
      channel_(channel),
      signals_(signals),
      queue_(library, *this, kQueueCapacity),
      receiver_(library, *this) {}

WorkerSession::~WorkerSession() {
    shutDown();
}

Phase WorkerSession::phase() const {
    tools::ToolLock lock(reportMutex_);
    return shown_;
}

void WorkerSession::report(Phase phase, uint8_t seconds, const std::string& text) {
    tools::ToolLock lock(reportMutex_);
    if (static_cast<uint8_t>(phase) <= static_cast<uint8_t>(shown_)) {
        return;
    }
    shown_ = phase;
    channel_.send(buildState(phase, seconds, text));
}

tools::SessionEnd WorkerSession::run(std::string* how) {
    queue_.start();
    receiver_.start();

    zvconsole::ConsoleHello console;
    console.size = sentSize_ = {config_.size.rows, config_.size.columns};
    console.term = kPageTerm;
    tools::Hello hello;
    hello.version = zvconsole::kProtocolVersion;
    hello.protocol = zvconsole::kProtocolName;
    hello.extra = zvconsole::encodeConsoleHello(console);
    std::vector<uint8_t> payload;
    std::vector<uint8_t> packet;
    tools::encodeHello(hello, &payload);
    tools::buildPacket(tools::kKindHello, payload.data(), payload.size(), false, &packet);
    // The hello's ZVSend is what waits for the node's user.
    report(Phase::kAsking, kConsentSeconds,
           "waiting for the user at " + config_.node + " to allow the session");
    queue_.post(std::move(packet), false);

    bool finishing = false;
    tools::SessionEnd result;
    for (;;) {
        bool connected = false;
        {
            tools::ToolLock lock(mutex_);
            if (end_) {
                result = *end_;
                break;
            }
            if (sendingFinished_) {
                break;
            }
            connected = connected_;
        }
        if (leaving_ && !finishing && Clock::now() >= byeDeadline_) {
            finishing = true;
            queue_.finish();
        }

        const bool typing = connected && !leaving_;
        const bool room = typing && queue_.hasRoom();
        pollfd fds[3] = {{signals_.fd(), POLLIN, 0},
                         {events_.fd(), POLLIN, 0},
                         {room ? channel_.fd() : queue_.roomNotifier().fd(), POLLIN, 0}};
        int timeout = -1;
        if (leaving_ && !finishing) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(byeDeadline_ - Clock::now())
                    .count();
            timeout = left <= 0 ? 0 : static_cast<int>(left) + 1;
        }
        if (poll(fds, typing ? 3 : 2, timeout) < 0 && errno != EINTR) {
            result = tools::SessionEnd::local(std::string("poll: ") + std::strerror(errno));
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            events_.clear();
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const int signal = signals_.take();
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
                    _exit(128 + signal);
                }
                if (leaving_) {
                    result = tools::SessionEnd::interrupted(signal);
                    break;
                }
                leave();
            }
        }
        if (typing && !leaving_ && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (room) {
                readChannel();
            } else {
                queue_.roomNotifier().clear();
            }
        }
    }
    shutDown();

    std::optional<zvconsole::ShellEnd> shellEnd;
    bool byeArrived = false;
    {
        tools::ToolLock lock(mutex_);
        shellEnd = shellEnd_;
        byeArrived = byeArrived_;
    }
    if (interruptedBy_ != 0 && result.kind == tools::SessionEnd::Kind::kNormal) {
        result = tools::SessionEnd::interrupted(interruptedBy_);
    }
    if (shellEnd) {
        *how = shellEnd->signalled
                   ? "the remote shell was ended by " + tools::signalName(shellEnd->value)
                   : "the remote shell exited with status " + std::to_string(shellEnd->value);
    } else if (leaving_) {
        *how = byeArrived ? "you left the session" : "you left; the node did not answer";
    } else if (byeArrived) {
        *how = "the node ended the session";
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
            for (size_t at = 1; at < message.size(); at += chunk) {
                const size_t length = message.size() - at < chunk ? message.size() - at : chunk;
                queue_.post(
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
                queue_.post(zvconsole::buildResizePacket(sentSize_), false);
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
    bool first = false;
    {
        tools::ToolLock lock(mutex_);
        first = !byePosted_;
        byePosted_ = true;
    }
    if (first) {
        queue_.post(zvconsole::buildEmptyPacket(zvconsole::kKindBye), false);
    }
}

void WorkerSession::shutDown() {
    {
        tools::ToolLock lock(mutex_);
        if (closing_) {
            return;
        }
        closing_ = true;
    }
    library_.close();
    queue_.stop();
    if (receiver_.started()) {
        const int signal = tools::waitForThreadEnd(receiver_.finished(), signals_);
        if (signal != 0) {
            _exit(128 + signal);
        }
        receiver_.join();
    }
}

void WorkerSession::endWith(tools::SessionEnd end) {
    {
        tools::ToolLock lock(mutex_);
        if (closing_ || end_) {
            return;
        }
        end_ = std::move(end);
    }
    events_.notify();
}

// --- sending ---------------------------------------------------------------

void WorkerSession::packetSent(uint8_t kind, size_t) {
    if (kind == tools::kKindHello) {
        report(Phase::kAllowed, 0,
               "the user at " + config_.node + " allowed the session; starting the shell");
    }
}

void WorkerSession::sendFailed(int32_t status) {
    endWith(tools::SessionEnd::transport(status));
}

void WorkerSession::sendingFinished() {
    {
        tools::ToolLock lock(mutex_);
        sendingFinished_ = true;
    }
    events_.notify();
}

// --- the node's packets ------------------------------------------------------

bool WorkerSession::packetArrived(const tools::PacketHeader& header, const uint8_t* payload,
                                  size_t payloadLength) {
    bool connected = false;
    {
        tools::ToolLock lock(mutex_);
        connected = connected_;
    }
    if (!connected) {
        tools::Hello hello;
        if (header.kind != tools::kKindHello ||
            !tools::decodeHello(payload, payloadLength, &hello)) {
            endWith(tools::SessionEnd::protocol("the node's first packet is not a hello"));
            return false;
        }
        const std::string mismatch =
            tools::checkHello(hello, zvconsole::kProtocolName, zvconsole::kProtocolVersion);
        if (!mismatch.empty()) {
            endWith(tools::SessionEnd::protocol(mismatch));
            return false;
        }
        report(Phase::kConnected, 0, "connected to " + config_.node);
        {
            tools::ToolLock lock(mutex_);
            connected_ = true;
        }
        events_.notify();
        return true;
    }
    switch (header.kind) {
        case zvconsole::kKindScreen:
            if (!channel_.send(buildScreen(payload, payloadLength))) {
                endWith(tools::SessionEnd::local("zvweb closed the console"));
                return false;
            }
            return true;
        case zvconsole::kKindExit: {
            zvconsole::ShellEnd end;
            if (!zvconsole::readExit(payload, payloadLength, &end)) {
                endWith(tools::SessionEnd::protocol("a malformed EXIT"));
                return false;
            }
            tools::ToolLock lock(mutex_);
            shellEnd_ = end;
            return true;
        }
        case zvconsole::kKindBye: {
            bool first = false;
            {
                tools::ToolLock lock(mutex_);
                byeArrived_ = true;
                first = !byePosted_;
                byePosted_ = true;
            }
            if (first) {
                queue_.postLast(zvconsole::buildEmptyPacket(zvconsole::kKindBye));
            } else {
                queue_.finish();
            }
            events_.notify();
            return true;
        }
        default:
            endWith(tools::SessionEnd::protocol("a packet of unexpected kind " +
                                                std::to_string(header.kind)));
            return false;
    }
}

void WorkerSession::receiveEnded(int32_t status) {
    endWith(tools::SessionEnd::transport(status));
}

void WorkerSession::malformedPacket(const std::string& why) {
    endWith(tools::SessionEnd::protocol(why));
}

}  // namespace zv::zvweb
