/*
 * Relays between a page's WebSocket and its console process through asio callbacks, each of which
 * starts the next read or write. Output for the page passes through one queue with a single write
 * in progress, and the close waits until that queue is empty. The two sides finish independently:
 * pageDone_ and consoleDone_ record this, and every path that sets one of them ends in maybeDone.
 * The end of the console process is taken from its channel closing, not from its END message,
 * which is only kept for the log and passed on.
 */
#include "tools/zvweb/console_bridge.h"

#include <sys/socket.h>

#include <csignal>
#include <cstdio>

#include <boost/asio/buffer.hpp>
#include <boost/beast/websocket/error.hpp>

#include "tools/common/printable.h"
#include "tools/zvweb/web_log.h"
#include "tools/zvweb/worker_channel.h"
#include "tools/zvweb/worker_process.h"

namespace zv::zvweb {
namespace {

constexpr uint16_t kCloseNormal = 1000;
constexpr uint16_t kCloseUnsupported = 1003;
constexpr uint16_t kClosePolicy = 1008;
constexpr uint16_t kCloseServerError = 1011;
constexpr uint16_t kCloseGoingAway = 1001;
// How long a console process has to end in order once asked.
constexpr auto kStopWait = std::chrono::seconds(10);
// Used when the page sends KEYS before any RESIZE, so that the console process still gets a size
// to open with.
constexpr WindowSize kDefaultSize{24, 80};

// A WebSocket close reason holds at most 123 bytes; cut at a character.
std::string closeReason(const std::string& text) {
    if (text.size() <= 123) {
        return text;
    }
    // 120 bytes leave room for the three dots. If a three-byte UTF-8 character starts at 119,
    // text[120] is a continuation byte, so cut moves back to 119 and the character is dropped
    // whole: 119 + 3 = 122 bytes.
    size_t cut = 120;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return text.substr(0, cut) + "...";
}

}  // namespace

ConsoleBridge::ConsoleBridge(boost::asio::io_context& io, ChildProcesses& children,
                             std::shared_ptr<PageSocket> socket, BridgeSettings settings,
                             std::function<void()> done)
    : io_(io),
      children_(children),
      socket_(std::move(socket)),
      settings_(std::move(settings)),
      done_(std::move(done)),
      began_(std::chrono::steady_clock::now()),
      killTimer_(io) {}

ConsoleBridge::~ConsoleBridge() {
    // Covers a bridge dropped while its console process still runs. If none was started pid_ is
    // still -1, which ChildProcesses::signal ignores.
    if (!consoleDone_) {
        children_.signal(pid_, SIGKILL);
    }
}

void ConsoleBridge::start() {
    logLine("session " + std::to_string(settings_.id) + " start: from " + settings_.peer + " to " +
            tools::printable(settings_.node));
    readPage();
}

void ConsoleBridge::refuse(const std::string& why) {
    consoleDone_ = true;  // none was started
    badInput(why, kClosePolicy);
}

void ConsoleBridge::stop() {
    stopping_ = true;
    // The first cause stays: a session already ending for bad input keeps that reason in its log
    // line.
    if (cause_.empty()) {
        cause_ = "zvweb is stopping";
    }
    // With no console process there will be no END to pass on, so the bridge writes its own and
    // finishes the console side here. Otherwise consoleMessage rewrites the END that the process
    // sends.
    if (!consoleStarted_) {
        consoleDone_ = true;
        toPage(buildEnd(Outcome::kInterrupted, "zvweb is stopping"));
        closePage(kCloseGoingAway, "zvweb is stopping");
        logEnd();
        maybeDone();
        return;
    }
    stopConsole();
}

// --- the page's messages ------------------------------------------------------

void ConsoleBridge::readPage() {
    if (!pageOpen_ || closing_) {
        return;
    }
    socket_->read([self = shared_from_this()](boost::system::error_code error, bool binary,
                                              const std::vector<uint8_t>& message) {
        self->pageMessage(error, binary, message);
    });
}

void ConsoleBridge::pageMessage(boost::system::error_code error, bool binary,
                                const std::vector<uint8_t>& message) {
    if (error) {
        // The socket reports an oversized message as a read error, so there is nothing to parse
        // and badInput() is not used. Setting badInput_ here still makes logEnd give the outcome
        // as bad input.
        if (error == boost::beast::websocket::error::message_too_big && !badInput_) {
            badInput_ = true;
            cause_ =
                "bad input: a message of more than " + std::to_string(kMaxPageMessage) + " bytes";
            // substr(11) drops the leading "bad input: ", which is 11 characters long, because the
            // log line already says it.
            logLine("session " + std::to_string(settings_.id) + " bad input from " +
                    settings_.peer + ": " + cause_.substr(11) +
                    "; the console is closed (1009), nothing was passed on");
        }
        pageGone();
        return;
    }
    // A read that was under way when the close began can still deliver a message; it is dropped,
    // and no further read is started.
    if (closing_ || badInput_) {
        return;
    }
    PageMessage parsed;
    std::string why;
    if (!parsePageMessage(message.data(), message.size(), binary, &parsed, &why)) {
        // A bad binary message closes with 1008 and a text message with 1003. No new read follows,
        // so nothing later from this page reaches the console process.
        badInput(why, binary ? kClosePolicy : kCloseUnsupported);
        return;
    }
    switch (parsed.kind) {
        case kPagePing:
            toPage(buildPong(parsed.ping));
            readPage();
            return;
        case kPageLeave:
            if (!consoleStarted_) {
                consoleDone_ = true;
                cause_ = "the page left before the session began";
                closePage(kCloseNormal, "you left");
                logEnd();
                maybeDone();
                return;
            }
            if (phase_ != Phase::kConnected) {
                // Until the session is connected stopConsole uses SIGTERM, which also interrupts a
                // worker still trying to reach the node. Reading goes on so that the page's PINGs
                // are answered meanwhile.
                stopConsole();  // nothing to leave in order yet
                readPage();
                return;
            }
            // The next read starts only from the completion of this send, which keeps the page's
            // messages in order and at most one of them in flight.
            forward(message, [this] { readPage(); });
            return;
        case kPageResize:
            if (!consoleStarted_) {
                startConsole(parsed.size);
                readPage();
                return;
            }
            forward(message, [this] { readPage(); });
            return;
        case kPageKeys:
            if (!consoleStarted_) {
                startConsole(kDefaultSize);
                if (!consoleStarted_) {
                    return;
                }
            }
            forward(message, [this] { readPage(); });
            return;
        default:
            return;  // parsePageMessage knows no other kind
    }
}

void ConsoleBridge::forward(std::vector<uint8_t> message, std::function<void()> then) {
    // Once the console process is ended or asked to stop, input is dropped, but then() must still
    // run or the page would not be read again.
    if (!channel_ || consoleDone_ || stopAsked_) {
        then();
        return;
    }
    // async_send does not copy the bytes, so the handler shares ownership of them until the send
    // completes. It also holds self, which keeps the bridge alive for a then that captured only
    // this.
    auto held = std::make_shared<std::vector<uint8_t>>(std::move(message));
    channel_->async_send(
        boost::asio::buffer(*held), 0,
        [self = shared_from_this(), held, then](boost::system::error_code, size_t) {
            // A failed send means the console process is
            // gone; its end is seen by the reading side.
            then();
        });
}

// --- the console process ------------------------------------------------------

void ConsoleBridge::startConsole(WindowSize size) {
    // Set before the launch is tried, so a failed start counts as started and done, and a later
    // message cannot launch a second process.
    consoleStarted_ = true;
    int fd = -1;
    std::string why;
    if (!startWorker(settings_.workerProgram, &pid_, &fd, &why)) {
        consoleDone_ = true;
        end_ = ConsoleReport{kPageEnd, Phase::kReaching, Outcome::kLocalError,
                             "zvweb cannot start a console process: " + why};
        // END has to be queued before closePage, because toPage drops whatever comes after a close
        // is pending.
        toPage(buildEnd(end_->outcome, end_->text));
        closePage(kCloseServerError, "zvweb cannot start a console process");
        logEnd();
        maybeDone();
        return;
    }
    // The pid must be recorded before any signal is wanted, since ChildProcesses ignores pids it
    // does not hold.
    children_.add(pid_);
    boost::system::error_code error;
    channel_.emplace(io_);
    channel_->assign(boost::asio::generic::seq_packet_protocol(AF_UNIX, 0), fd, error);
    // One buffer serves all receives. That works because only one is outstanding at a time and
    // toPage gets a copy before the next one starts.
    inbound_.resize(kMaxChannelMessage);
    const std::vector<uint8_t> open = buildOpen(size, settings_.node);
    // The channel's buffer is empty: a datagram this small goes at once.
    channel_->send(boost::asio::buffer(open), 0, error);
    readConsole();
}

void ConsoleBridge::readConsole() {
    if (!channel_ || consoleDone_) {
        return;
    }
    channel_->async_receive(
        boost::asio::buffer(inbound_), inboundFlags_,
        [self = shared_from_this()](boost::system::error_code error, size_t length) {
            self->consoleMessage(error, length);
        });
}

void ConsoleBridge::consoleMessage(boost::system::error_code error, size_t length) {
    // A receive of zero bytes is how a closed peer shows on this kind of socket, so it counts as
    // the end just as an error does.
    if (error || length == 0) {
        consoleEnded();
        return;
    }
    ConsoleReport report;
    if (!parseConsoleReport(inbound_.data(), length, &report)) {
        logLine("session " + std::to_string(settings_.id) +
                ": the console process sent a message of unknown kind; dropped");
        readConsole();
        return;
    }
    if (report.kind == kPageState) {
        // stopConsole chooses between an orderly leave and SIGTERM by this phase, so it has to
        // follow each STATE message.
        phase_ = report.phase;
    } else if (report.kind == kPageEnd) {
        end_ = report;
        if (stopping_) {
            // The console process saw its channel end, as when the page
            // leaves; the page is told who ended the session.
            end_->outcome = Outcome::kInterrupted;
            end_->text = "zvweb is stopping; " + report.text;
            toPage(buildEnd(end_->outcome, end_->text));
            readConsole();
            return;
        }
    }
    toPage(std::vector<uint8_t>(inbound_.begin(), inbound_.begin() + static_cast<long>(length)));
    // The message that crosses the limit is still queued; only the next receive is held back. From
    // 262144 waiting bytes on reading pauses, and writeNext resumes it.
    if (outgoingBytes_ < kMaxPageBacklog) {
        readConsole();
    } else {
        consolePaused_ = true;
    }
}

void ConsoleBridge::consoleEnded() {
    if (consoleDone_) {
        return;
    }
    consoleDone_ = true;
    killTimer_.cancel();
    boost::system::error_code ignored;
    if (channel_) {
        channel_->close(ignored);
    }
    // The process closed its channel without an END, for example after SIGKILL, so one is made up
    // to give the page and the log an outcome.
    if (!end_) {
        end_ = ConsoleReport{kPageEnd, Phase::kReaching, Outcome::kConsoleLost,
                             "the console process ended without saying why"};
        toPage(buildEnd(end_->outcome, end_->text));
    }
    closePage(kCloseNormal, "the session is over");
    logEnd();
    maybeDone();
}

void ConsoleBridge::stopConsole() {
    if (!consoleStarted_ || consoleDone_ || stopAsked_) {
        return;
    }
    // Makes a second request harmless, and from here on forward() drops input, since the sending
    // half of the channel may be shut.
    stopAsked_ = true;
    boost::system::error_code ignored;
    if (phase_ == Phase::kConnected && channel_) {
        // The console process reads the end of its channel as the page
        // leaving, and leaves the session in order.
        channel_->shutdown(boost::asio::socket_base::shutdown_send, ignored);
    } else {
        children_.signal(pid_, SIGTERM);
    }
    killTimer_.expires_after(kStopWait);
    // The timer is cancelled by consoleEnded. The test of consoleDone_ covers a handler that was
    // already queued with success when the cancel came.
    killTimer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
        if (!error && !self->consoleDone_) {
            self->children_.signal(self->pid_, SIGKILL);
        }
    });
}

void ConsoleBridge::badInput(const std::string& why, uint16_t closeCode) {
    badInput_ = true;
    cause_ = "bad input: " + why;
    logLine("session " + std::to_string(settings_.id) + " bad input from " + settings_.peer +
            " (node " + tools::printable(settings_.node) + "): " + tools::printable(why) +
            "; the console is closed, nothing was passed on");
    toPage(buildEnd(Outcome::kBadInput, why));
    closePage(closeCode, closeReason(why));
    // A running console process is only asked to stop here; consoleEnded writes the log line
    // later, when its channel closes.
    if (consoleStarted_) {
        stopConsole();
    } else {
        consoleDone_ = true;
        logEnd();
    }
    maybeDone();
}

// --- to the page ----------------------------------------------------------------

void ConsoleBridge::toPage(std::vector<uint8_t> message) {
    // After closePage nothing more is queued, so the END sent just before it stays the page's last
    // message.
    if (!pageOpen_ || closeAfterWrites_ || closing_) {
        return;
    }
    outgoingBytes_ += message.size();
    outgoing_.push_back(std::move(message));
    if (!writing_) {
        writeNext();
    }
}

void ConsoleBridge::writeNext() {
    if (outgoing_.empty() || !pageOpen_) {
        writing_ = false;
        outgoing_.clear();
        outgoingBytes_ = 0;
        // The close starts only after the last queued message is written. The page counts as gone
        // when the close completes or a pending read fails, whichever comes first; pageDone_ makes
        // the second a no-op.
        if (closeAfterWrites_ && pageOpen_ && !closing_) {
            const auto [code, reason] = *closeAfterWrites_;
            closing_ = true;
            socket_->close(code, reason, [self = shared_from_this()](boost::system::error_code) {
                self->pageGone();
            });
        }
        if (consolePaused_) {
            consolePaused_ = false;
            readConsole();
        }
        maybeDone();
        return;
    }
    writing_ = true;
    std::vector<uint8_t> message = std::move(outgoing_.front());
    outgoing_.pop_front();
    const size_t size = message.size();
    socket_->write(
        std::move(message), [self = shared_from_this(), size](boost::system::error_code error) {
            self->outgoingBytes_ -= size < self->outgoingBytes_ ? size : self->outgoingBytes_;
            if (error) {
                // Clearing pageOpen_ first makes writeNext throw the queue away, clear writing_
                // and skip the close handshake. Only then can the maybeDone inside pageGone get
                // past its test of writing_.
                self->pageOpen_ = false;
                self->writeNext();
                self->pageGone();
                return;
            }
            // Resuming at half the limit, below 131072 bytes, avoids pausing again on every
            // message. The flag is cleared before writeNext runs, which would otherwise start a
            // second receive into the same buffer.
            if (self->consolePaused_ && self->outgoingBytes_ < kMaxPageBacklog / 2) {
                self->consolePaused_ = false;
                self->readConsole();
            }
            self->writeNext();
        });
}

void ConsoleBridge::closePage(uint16_t code, const std::string& reason) {
    // The first close code and reason win; later calls change nothing.
    if (closeAfterWrites_ || closing_ || !pageOpen_) {
        return;
    }
    closeAfterWrites_ = std::make_pair(code, reason);
    if (!writing_) {
        writeNext();
    }
}

void ConsoleBridge::pageGone() {
    if (pageDone_) {
        return;
    }
    pageDone_ = true;
    pageOpen_ = false;
    if (cause_.empty() && !consoleDone_) {
        cause_ = "the page closed the console";
    }
    // With a console process running the log line waits for consoleEnded, so that it can include
    // the END text. Without one nothing else would write it, so it is written here.
    if (consoleStarted_ && !consoleDone_) {
        stopConsole();
    } else if (!consoleStarted_) {
        consoleDone_ = true;
        if (cause_.empty()) {
            cause_ = "the page left before the session began";
        }
        logEnd();
    }
    // Keep reading the console process until it ends: what it sends is
    // dropped, and its END completes the log line.
    if (consolePaused_) {
        consolePaused_ = false;
        readConsole();
    }
    maybeDone();
}

void ConsoleBridge::logEnd() {
    if (logged_) {
        return;
    }
    logged_ = true;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1f s", seconds);
    std::string line = "session " + std::to_string(settings_.id) + " end: from " + settings_.peer +
                       " to " + tools::printable(settings_.node) + ", outcome: ";
    // Bad input outranks the END of the console process, which would only report how it ended
    // after being told to stop.
    if (badInput_) {
        line += "bad input";
    } else if (end_) {
        line += std::string(outcomeName(end_->outcome)) + " (" + tools::printable(end_->text) + ")";
    } else {
        line += "none";
    }
    line += ", duration " + std::string(duration);
    if (!cause_.empty()) {
        line += "; " + tools::printable(cause_);
    }
    logLine(line);
}

void ConsoleBridge::maybeDone() {
    // The page is done once its WebSocket is closed or failed, and no
    // write of ours is still in progress on it.
    if (doneCalled_ || !consoleDone_ || !pageDone_ || writing_) {
        return;
    }
    doneCalled_ = true;
    if (done_) {
        // Moving the callback into a local releases whatever it captured once the call returns,
        // even if a pending handler still holds the bridge.
        auto done = std::move(done_);
        done();
    }
}

}  // namespace zv::zvweb
