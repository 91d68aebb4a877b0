#include "tools/zvconsole/console_session.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tools/common/fd_io.h"
#include "tools/common/hello.h"
#include "tools/common/host_packet.h"
#include "tools/common/printable.h"
#include "tools/common/thread_end_wait.h"

namespace zv::zvconsole {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kQueueCapacity = 16;
constexpr size_t kKeyReadSize = 4096;
// After our BYE, how long the server has to answer with its own.
constexpr auto kByeWait = std::chrono::seconds(5);

}  // namespace

TerminalSize windowSizeOrDefault(int fd) {
    TerminalSize size;
    if (!readWindowSize(fd, &size) || size.rows == 0 || size.columns == 0) {
        size = {24, 80};
    }
    return size;
}

ConsoleSession::ConsoleSession(const tools::TransportLibrary& library, const ConsoleConfig& config,
                               const tools::SignalWatch& signals)
    : library_(library),
      config_(config),
      signals_(signals),
      terminal_(config.inputFd),
      queue_(library, *this, kQueueCapacity),
      receiver_(library, *this) {}

ConsoleSession::~ConsoleSession() {
    shutDown();
}

tools::SessionEnd ConsoleSession::run(std::string* how) {
    queue_.start();
    receiver_.start();

    ConsoleHello console;
    console.size = sentSize_ = windowSizeOrDefault(config_.inputFd);
    const char* term = std::getenv("TERM");
    console.term = term != nullptr ? term : "dumb";
    tools::Hello hello;
    hello.version = kProtocolVersion;
    hello.protocol = kProtocolName;
    hello.extra = encodeConsoleHello(console);
    std::vector<uint8_t> payload;
    std::vector<uint8_t> packet;
    tools::encodeHello(hello, &payload);
    tools::buildPacket(tools::kKindHello, payload.data(), payload.size(), false, &packet);
    queue_.post(std::move(packet), false);
    std::fprintf(stderr, "zvconsole: asking %s for a session...\n",
                 tools::printable(config_.partner).c_str());

    bool finishing = false;
    bool bannerShown = false;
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
        if (connected && !bannerShown) {
            bannerShown = true;
            terminal_.makeRaw();
            // Raw mode: the line end must be written out in full.
            std::fprintf(stderr, "zvconsole: connected to %s; Ctrl-] q leaves\r\n",
                         tools::printable(config_.partner).c_str());
            sendResize();  // the window may have changed while we waited
        }
        if (leaving_ && !finishing && Clock::now() >= byeDeadline_) {
            finishing = true;
            queue_.finish();
        }

        const bool typing = connected && !leaving_;
        const bool room = typing && queue_.hasRoom();
        pollfd fds[3] = {{signals_.fd(), POLLIN, 0},
                         {events_.fd(), POLLIN, 0},
                         {room ? config_.inputFd : queue_.roomNotifier().fd(), POLLIN, 0}};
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
        // Signals before keys: a window change made before a key was typed
        // must reach the shell before that key does.
        if ((fds[0].revents & POLLIN) != 0) {
            const int signal = signals_.take();
            if (signal == SIGWINCH) {
                if (typing) {
                    sendResize();
                }
            } else if (signal != 0) {
                // The first signal leaves in order; a second, or one that
                // comes before the session is up, ends at once.
                if (!connected || leaving_) {
                    result = tools::SessionEnd::interrupted(signal);
                    interruptedBy_ = signal;
                    break;
                }
                interruptedBy_ = signal;
                leave();
            }
        }
        if (typing && !leaving_ && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (room) {
                readKeys();
            } else {
                queue_.roomNotifier().clear();
            }
        }
    }
    shutDown();

    std::optional<ShellEnd> shellEnd;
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
        *how = byeArrived ? "you left the session" : "you left; the server did not answer";
    } else if (byeArrived) {
        *how = "the server ended the session";
    }
    return result;
}

void ConsoleSession::readKeys() {
    uint8_t keys[kKeyReadSize];
    const long got = tools::readRetrying(config_.inputFd, keys, sizeof keys);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
    }
    if (got <= 0) {
        leave();  // end of input, or the terminal went away
        return;
    }
    std::vector<uint8_t> send;
    const bool leaveNow = escape_.feed(keys, static_cast<size_t>(got), &send);
    const size_t chunk = maxChunk(kKindKeys);
    for (size_t at = 0; at < send.size(); at += chunk) {
        const size_t length = send.size() - at < chunk ? send.size() - at : chunk;
        queue_.post(buildBytesPacket(kKindKeys, send.data() + at, length), false);
    }
    if (leaveNow) {
        leave();
    }
}

void ConsoleSession::sendResize() {
    const TerminalSize size = windowSizeOrDefault(config_.inputFd);
    if (size.rows == sentSize_.rows && size.columns == sentSize_.columns) {
        return;
    }
    sentSize_ = size;
    queue_.post(buildResizePacket(size), false);
}

void ConsoleSession::leave() {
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
        queue_.post(buildEmptyPacket(kKindBye), false);
    }
}

void ConsoleSession::shutDown() {
    {
        tools::ToolLock lock(mutex_);
        if (closing_) {
            return;
        }
        closing_ = true;
    }
    // The terminal first: whatever follows, the user gets a sane terminal,
    // and our last lines start on a line of their own.
    const bool wasRaw = terminal_.raw();
    terminal_.restore();
    if (wasRaw) {
        std::fputs("\n", stderr);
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

void ConsoleSession::endWith(tools::SessionEnd end) {
    {
        tools::ToolLock lock(mutex_);
        if (closing_ || end_) {
            return;
        }
        end_ = std::move(end);
    }
    events_.notify();
}

// --- sending -------------------------------------------------------------------

void ConsoleSession::packetSent(uint8_t, size_t) {}

void ConsoleSession::sendFailed(int32_t status) {
    endWith(tools::SessionEnd::transport(status));
}

void ConsoleSession::sendingFinished() {
    {
        tools::ToolLock lock(mutex_);
        sendingFinished_ = true;
    }
    events_.notify();
}

// --- the server's packets --------------------------------------------------------------

bool ConsoleSession::packetArrived(const tools::PacketHeader& header, const uint8_t* payload,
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
            endWith(tools::SessionEnd::protocol("the server's first packet is not a hello"));
            return false;
        }
        const std::string mismatch = tools::checkHello(hello, kProtocolName, kProtocolVersion);
        if (!mismatch.empty()) {
            endWith(tools::SessionEnd::protocol(mismatch));
            return false;
        }
        {
            tools::ToolLock lock(mutex_);
            connected_ = true;
        }
        events_.notify();
        return true;
    }
    switch (header.kind) {
        case kKindScreen: {
            const int error = tools::writeAll(config_.outputFd, payload, payloadLength);
            if (error != 0) {
                endWith(tools::SessionEnd::local(std::string("standard output: ") +
                                                 std::strerror(error)));
                return false;
            }
            return true;
        }
        case kKindExit: {
            ShellEnd end;
            if (!readExit(payload, payloadLength, &end)) {
                endWith(tools::SessionEnd::protocol("a malformed EXIT"));
                return false;
            }
            tools::ToolLock lock(mutex_);
            shellEnd_ = end;
            return true;
        }
        case kKindBye: {
            bool first = false;
            {
                tools::ToolLock lock(mutex_);
                byeArrived_ = true;
                first = !byePosted_;
                byePosted_ = true;
            }
            if (first) {
                queue_.postLast(buildEmptyPacket(kKindBye));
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

void ConsoleSession::receiveEnded(int32_t status) {
    endWith(tools::SessionEnd::transport(status));
}

void ConsoleSession::malformedPacket(const std::string& why) {
    endWith(tools::SessionEnd::protocol(why));
}

}  // namespace zv::zvconsole
