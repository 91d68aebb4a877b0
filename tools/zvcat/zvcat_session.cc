#include "tools/zvcat/zvcat_session.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "kadzv32.h"
#include "tools/common/fd_io.h"
#include "tools/common/hello.h"
#include "tools/common/host_packet.h"
#include "tools/common/thread_end_wait.h"
#include "tools/zvcat/progress_text.h"
#include "tools/zvcat/zvcat_protocol.h"

namespace zv::zvcat {
namespace {

// Packets of input that may wait for ZVSend at once: enough to keep the
// window full, little enough memory (at most 8 times 64 KB).
constexpr size_t kQueueCapacity = 8;
constexpr int kProgressIntervalMs = 1000;

}  // namespace

Session::Session(const tools::TransportLibrary& library, const SessionConfig& config,
                 const tools::SignalWatch& signals)
    : library_(library),
      config_(config),
      signals_(signals),
      started_(std::chrono::steady_clock::now()),
      queue_(library, *this, kQueueCapacity),
      receiver_(library, *this),
      pump_(config.inputFd, config.packetLength - tools::kPacketHeaderLength, *this) {}

Session::~Session() {
    shutDown();
}

double Session::seconds() const {
    if (!helloTime_) {
        return 0;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - *helloTime_).count();
}

tools::SessionEnd Session::run() {
    queue_.start();
    receiver_.start();
    if (config_.calling) {
        // The caller speaks first; its hello is the request that the
        // partner's consent prompt, when it is on, decides about.
        postHello();
        pump_.start();
    }
    const auto waitUntil = started_ + std::chrono::seconds(config_.waitSeconds);
    auto nextProgress = started_ + std::chrono::milliseconds(kProgressIntervalMs);
    bool finishing = false;
    tools::SessionEnd result;
    for (;;) {
        bool helloArrived = false;
        bool done = false;
        {
            tools::ToolLock lock(mutex_);
            if (end_) {
                result = *end_;
                break;
            }
            helloArrived = helloArrived_;
            if (sendingFinished_) {
                break;  // result stays normal
            }
            done = finArrived_ && finAckArrived_ && finAckPosted_;
        }
        if (helloArrived && !helloTime_) {
            helloTime_ = std::chrono::steady_clock::now();
            nextProgress = *helloTime_ + std::chrono::milliseconds(kProgressIntervalMs);
        }
        if (helloArrived && !pump_.started()) {
            pump_.start();  // the answering side's input flows once the caller is known
        }
        if (done && !finishing) {
            finishing = true;
            queue_.finish();
        }
        const auto now = std::chrono::steady_clock::now();
        if (!config_.calling && !helloArrived && config_.waitSeconds != 0 && now >= waitUntil) {
            result = tools::SessionEnd::noCaller(std::to_string(config_.waitSeconds) + " s");
            break;
        }
        if (config_.progress && helloArrived && now >= nextProgress) {
            printProgress(false);
            nextProgress = now + std::chrono::milliseconds(kProgressIntervalMs);
        }
        auto deadline = now + std::chrono::hours(24);
        if (config_.progress && helloArrived) {
            deadline = std::min(deadline, nextProgress);
        }
        if (!config_.calling && !helloArrived && config_.waitSeconds != 0) {
            deadline = std::min(deadline, waitUntil);
        }
        const auto timeout =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        pollfd fds[2] = {{signals_.fd(), POLLIN, 0}, {events_.fd(), POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(timeout)) < 0 && errno != EINTR) {
            result = tools::SessionEnd::local(std::string("poll: ") + std::strerror(errno));
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const int signal = signals_.take();
            if (signal != 0) {
                result = tools::SessionEnd::interrupted(signal);
                break;
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            events_.clear();
        }
    }
    shutDown();
    if (config_.progress) {
        printProgress(true);
    }
    return result;
}

void Session::shutDown() {
    {
        tools::ToolLock lock(mutex_);
        if (closing_) {
            return;
        }
        closing_ = true;
    }
    // ZVClose first: it releases a ZVReceive that waits for data and a
    // ZVSend that waits for an answer or for window room. Then the queue
    // (which also releases a pump waiting for queue room), the pump and the
    // receiving thread can be joined.
    library_.close();
    queue_.stop();
    pump_.stop();
    // The receiving thread may still be writing to an output that nobody
    // reads; a signal then ends the process here rather than leave it hanging.
    if (receiver_.started()) {
        const int signal = tools::waitForThreadEnd(receiver_.finished(), signals_);
        if (signal != 0) {
            std::fprintf(stderr, "zvcat: %s while the output was blocked\n",
                         tools::describeEnd(tools::SessionEnd::interrupted(signal)).c_str());
            _exit(128 + signal);
        }
    }
    receiver_.join();
}

void Session::printProgress(bool last) const {
    const std::string text = last ? formatSummary(bytesSent_, bytesReceived_, seconds())
                                  : formatProgress(bytesSent_, bytesReceived_, seconds());
    std::fprintf(stderr, "zvcat: %s\n", text.c_str());
}

bool Session::postHello() {
    tools::Hello hello;
    hello.version = kProtocolVersion;
    hello.protocol = kProtocolName;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> packet;
    tools::encodeHello(hello, &payload);
    tools::buildPacket(tools::kKindHello, payload.data(), payload.size(), false, &packet);
    return queue_.post(std::move(packet), false);
}

void Session::endWith(tools::SessionEnd end) {
    {
        tools::ToolLock lock(mutex_);
        if (closing_ || end_) {
            return;
        }
        end_ = std::move(end);
    }
    wake();
}

// --- sending -----------------------------------------------------------------

void Session::packetSent(uint8_t kind, size_t length) {
    if (kind == kKindData) {
        bytesSent_ += length - tools::kPacketHeaderLength;
    }
}

void Session::sendFailed(int32_t status) {
    endWith(tools::SessionEnd::transport(status));
}

void Session::sendingFinished() {
    {
        tools::ToolLock lock(mutex_);
        sendingFinished_ = true;
    }
    wake();
}

// --- input ------------------------------------------------------------------

bool Session::chunkRead(const uint8_t* data, size_t length) {
    std::vector<uint8_t> packet;
    tools::buildPacket(kKindData, data, length, config_.compress, &packet);
    if (!queue_.post(std::move(packet), true)) {
        return false;
    }
    bytesPosted_ += length;
    return true;
}

void Session::pumpEnded(int error) {
    if (error != 0) {
        endWith(tools::SessionEnd::local(std::string("standard input: ") + std::strerror(error)));
        return;
    }
    // Marked before the post: the partner's FIN_ACK may come back before
    // post() has even returned. bytesPosted_ is final here.
    {
        tools::ToolLock lock(mutex_);
        finPosted_ = true;
    }
    queue_.post(buildCountPacket(kKindFin, bytesPosted_), true);
}

// --- receiving ----------------------------------------------------------------

bool Session::takeHello(const tools::PacketHeader& header, const uint8_t* payload, size_t length) {
    tools::Hello hello;
    if (header.kind != tools::kKindHello) {
        endWith(tools::SessionEnd::protocol("the partner's first packet is not a hello"));
        return false;
    }
    if (!tools::decodeHello(payload, length, &hello)) {
        endWith(tools::SessionEnd::protocol("a malformed hello"));
        return false;
    }
    const std::string mismatch = tools::checkHello(hello, kProtocolName, kProtocolVersion);
    if (!mismatch.empty()) {
        endWith(tools::SessionEnd::protocol(mismatch));
        return false;
    }
    // The answering side has a partner only now, so only now can it speak.
    if (!config_.calling && !postHello()) {
        return false;
    }
    {
        tools::ToolLock lock(mutex_);
        helloArrived_ = true;
    }
    wake();
    return true;
}

bool Session::packetArrived(const tools::PacketHeader& header, const uint8_t* payload,
                            size_t payloadLength) {
    bool helloArrived = false;
    bool finArrived = false;
    bool finPosted = false;
    {
        tools::ToolLock lock(mutex_);
        helloArrived = helloArrived_;
        finArrived = finArrived_;
        finPosted = finPosted_;
    }
    if (!helloArrived) {
        return takeHello(header, payload, payloadLength);
    }
    uint64_t count = 0;
    switch (header.kind) {
        case kKindData: {
            if (finArrived) {
                endWith(tools::SessionEnd::protocol("data after the partner's end of input"));
                return false;
            }
            const int error = tools::writeAll(config_.outputFd, payload, payloadLength);
            if (error != 0) {
                endWith(tools::SessionEnd::local(std::string("standard output: ") +
                                                 std::strerror(error)));
                return false;
            }
            bytesReceived_ += payloadLength;
            return true;
        }
        case kKindFin: {
            if (finArrived || !readCount(payload, payloadLength, &count)) {
                endWith(tools::SessionEnd::protocol("an unexpected or malformed FIN"));
                return false;
            }
            if (count != bytesReceived_) {
                endWith(tools::SessionEnd::protocol(
                    "the partner sent " + std::to_string(count) + " bytes, " +
                    std::to_string(bytesReceived_.load()) + " arrived"));
                return false;
            }
            const bool posted = queue_.post(buildCountPacket(kKindFinAck, count), false);
            {
                tools::ToolLock lock(mutex_);
                finArrived_ = true;
                finAckPosted_ = posted;
            }
            wake();
            return true;
        }
        case kKindFinAck: {
            if (!finPosted || !readCount(payload, payloadLength, &count)) {
                endWith(tools::SessionEnd::protocol("an unexpected or malformed FIN_ACK"));
                return false;
            }
            if (count != bytesPosted_) {
                endWith(tools::SessionEnd::protocol("the partner took " + std::to_string(count) +
                                                    " bytes of " +
                                                    std::to_string(bytesPosted_.load()) + " sent"));
                return false;
            }
            {
                tools::ToolLock lock(mutex_);
                finAckArrived_ = true;
            }
            wake();
            return true;
        }
        default:
            endWith(tools::SessionEnd::protocol("a packet of unknown kind " +
                                                std::to_string(header.kind)));
            return false;
    }
}

void Session::receiveEnded(int32_t status) {
    endWith(tools::SessionEnd::transport(status));
}

void Session::malformedPacket(const std::string& why) {
    endWith(tools::SessionEnd::protocol(why));
}

}  // namespace zv::zvcat
