/*
 * Runs the managing side of a remote console: keystrokes go out as KEYS packets, SCREEN payloads
 * are written to the output, and an exchange of BYEs ends it. run() is the control loop; it posts
 * the hello, makes the terminal raw once the server's hello is in, then waits for keys, signals,
 * queue room or a wake. packetArrived() records the shell's end and the server's BYE under mutex_,
 * and run() turns them into words after closing the core. Leaving and answering both claim through
 * bye_, so one BYE is posted whoever starts.
 */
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
#include "tools/common/host_packet.h"
#include "tools/common/printable.h"
#include "tools/zvconsole/console_end.h"

namespace zv::zvconsole {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kQueueCapacity = 16;
constexpr size_t kKeyReadSize = 4096;
// After our BYE, how long the server has to answer with its own.
constexpr auto kByeWait = std::chrono::seconds(5);

}  // namespace

// A size with zero rows or columns counts as a failed read, so 0 by 80 also becomes 24 by 80.
TerminalSize windowSizeOrDefault(int fd) {
    TerminalSize size;
    if (!readWindowSize(fd, &size) || size.rows == 0 || size.columns == 0) {
        size = {24, 80};
    }
    return size;
}

ConsoleSession::ConsoleSession(const tools::TransportLibrary& library, const ConsoleConfig& config,
                               const tools::SignalWatch& signals)
    : config_(config),
      terminal_(config.inputFd),
      core_(library, signals, *this, sessionProtocol("server"), kQueueCapacity) {}

ConsoleSession::~ConsoleSession() {
    // run() has usually closed the core already, so close() has to tolerate a second call.
    core_.close();
}

tools::SessionEnd ConsoleSession::run(std::string* how) {
    core_.start();

    ConsoleHello console;
    // sentSize_ remembers what the hello carried, so sendResize() posts only a real change.
    console.size = sentSize_ = windowSizeOrDefault(config_.inputFd);
    const char* term = std::getenv("TERM");
    console.term = term != nullptr ? term : "dumb";
    core_.postHello(encodeConsoleHello(console));
    std::fprintf(stderr, "zvconsole: asking %s for a session...\n",
                 tools::printable(config_.partner).c_str());

    bool finishing = false;
    bool bannerShown = false;
    tools::SessionEnd result;
    for (;;) {
        tools::SessionCore::State state;
        if (core_.ended(&state, &result)) {
            break;
        }
        // The queue was finished by the BYE exchange or by the deadline below; result still says
        // normal.
        if (state.sendingFinished) {
            break;
        }
        const bool connected = state.helloArrived;
        if (connected && !bannerShown) {
            bannerShown = true;
            terminal_.makeRaw();
            // Raw mode: the line end must be written out in full.
            std::fprintf(stderr, "zvconsole: connected to %s; Ctrl-] q leaves\r\n",
                         tools::printable(config_.partner).c_str());
            sendResize();  // the window may have changed while we waited
        }
        // The server did not answer in time. Finishing the queue ends the loop through
        // sendingFinished, and the flag keeps this from running again.
        if (leaving_ && !finishing && Clock::now() >= byeDeadline_) {
            finishing = true;
            core_.queue().finish();
        }

        const bool typing = connected && !leaving_;
        const bool room = typing && core_.queue().hasRoom();
        // While the queue is full the poll watches for room instead of input, so further keys stay
        // unread until they can be posted.
        pollfd keys = {room ? config_.inputFd : core_.queue().roomNotifier().fd(), POLLIN, 0};
        int timeout = -1;
        if (leaving_ && !finishing) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(byeDeadline_ - Clock::now())
                    .count();
            // The cast drops fractions, so one is added: 4999.6 ms left becomes 5000, and the loop
            // does not wake just short of the deadline.
            timeout = left <= 0 ? 0 : static_cast<int>(left) + 1;
        }
        int signal = 0;
        if (!core_.waitForEvent(&keys, typing ? 1 : 0, timeout, &signal, &result)) {
            break;
        }
        // Signals before keys: a window change made before a key was typed
        // must reach the shell before that key does.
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
        // leaving_ is tested again because a signal handled just above may have called leave(),
        // and no keys may follow the BYE. Hang-up and error count as readable so that readKeys()
        // meets the end of input.
        if (typing && !leaving_ && (keys.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (room) {
                readKeys();
            } else {
                // Left set, the notifier would keep waking the poll; the next pass asks hasRoom()
                // again.
                core_.queue().roomNotifier().clear();
            }
        }
    }
    core_.close();

    std::optional<ShellEnd> shellEnd;
    bool byeArrived = false;
    {
        tools::ToolLock lock(mutex_);
        shellEnd = shellEnd_;
        byeArrived = byeArrived_;
    }
    // A goodbye begun by a signal ends normally for the core but is reported as interrupted; a
    // failure on the way keeps its own result.
    if (interruptedBy_ != 0 && result.kind == tools::SessionEnd::Kind::kNormal) {
        result = tools::SessionEnd::interrupted(interruptedBy_);
    }
    const std::string ending = describeConsoleEnd(shellEnd, leaving_, byeArrived, "server");
    if (!ending.empty()) {
        *how = ending;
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
    // Splits the keys to fit a packet: with a chunk of 1000, 2500 bytes go as 1000, 1000 and 500.
    // An empty send posts nothing.
    for (size_t at = 0; at < send.size(); at += chunk) {
        const size_t length = send.size() - at < chunk ? send.size() - at : chunk;
        core_.queue().post(buildBytesPacket(kKindKeys, send.data() + at, length), false);
    }
    // Comes after the posts, so keys typed before the escape go ahead of the BYE.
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
    core_.queue().post(buildResizePacket(size), false);
}

void ConsoleSession::leave() {
    if (leaving_) {
        return;
    }
    // The deadline is set even when the receiving thread has already claimed the BYE, since run()
    // reads it whenever leaving_ is set.
    leaving_ = true;
    byeDeadline_ = Clock::now() + kByeWait;
    if (bye_.claim()) {
        core_.queue().post(buildEmptyPacket(kKindBye), false);
    }
}

void ConsoleSession::closing() {
    // The terminal first: whatever follows, the user gets a sane terminal,
    // and our last lines start on a line of their own.
    const bool wasRaw = terminal_.raw();
    terminal_.restore();
    if (wasRaw) {
        std::fputs("\n", stderr);
    }
}

// --- the server's packets --------------------------------------------------------------

bool ConsoleSession::helloArrived(const tools::Hello&) {
    return true;  // connected: the control loop shows the banner
}

bool ConsoleSession::packetArrived(const tools::PacketHeader& header, const uint8_t* payload,
                                   size_t payloadLength) {
    switch (header.kind) {
        case kKindScreen: {
            const int error = tools::writeAll(config_.outputFd, payload, payloadLength);
            if (error != 0) {
                core_.end(tools::SessionEnd::local(std::string("standard output: ") +
                                                   std::strerror(error)));
                return false;
            }
            return true;
        }
        case kKindExit: {
            ShellEnd end;
            if (!readExit(payload, payloadLength, &end)) {
                return core_.refuse("a malformed EXIT");
            }
            // Only recorded: the session goes on until the BYE, and a later EXIT would replace
            // this one.
            tools::ToolLock lock(mutex_);
            shellEnd_ = end;
            return true;
        }
        case kKindBye: {
            {
                tools::ToolLock lock(mutex_);
                byeArrived_ = true;
            }
            // Winning the claim means the server spoke first, so our answer goes out as the last
            // packet. Otherwise our BYE was claimed earlier and the queue only has to finish.
            if (bye_.claim()) {
                core_.queue().postLast(buildEmptyPacket(kKindBye));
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

}  // namespace zv::zvconsole
