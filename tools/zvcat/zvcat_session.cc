#include "tools/zvcat/zvcat_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "kadzv32.h"
#include "tools/common/fd_io.h"
#include "tools/common/host_packet.h"
#include "tools/zvcat/progress_text.h"
#include "tools/zvcat/zvcat_protocol.h"

namespace zv::zvcat {
namespace {

// Packets of input that may wait for ZVSend at once. The window holds at
// most 64 KB in flight and 64 KB pending, and the pump refills the queue
// (from half full) far faster than ZVSend empties it, so four keep it busy.
// Fewer packets read ahead also let --compress's choice take effect sooner:
// what is queued was read under the previous choice.
constexpr size_t kQueueCapacity = 4;
constexpr int kProgressIntervalMs = 1000;

}  // namespace

Session::Session(const tools::TransportLibrary& library, const SessionConfig& config,
                 const tools::SignalWatch& signals)
    : config_(config),
      started_(std::chrono::steady_clock::now()),
      core_(library, signals, *this,
            {kProtocolName, kProtocolVersion, "the partner's first packet is not a hello",
             "a malformed hello"},
            kQueueCapacity),
      // The pump's own buffer stays unused: every read goes into a packet
      // (readBuffer).
      pump_(config.inputFd, 1, *this) {}

Session::~Session() {
    core_.close();
}

double Session::seconds() const {
    if (!helloTime_) {
        return 0;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - *helloTime_).count();
}

tools::SessionEnd Session::run() {
    core_.start();
    if (config_.calling) {
        // The caller speaks first; its hello is the request that the
        // partner's consent prompt, when it is on, decides about.
        core_.postHello();
        pump_.start();
    }
    const auto waitUntil = started_ + std::chrono::seconds(config_.waitSeconds);
    auto nextProgress = started_ + std::chrono::milliseconds(kProgressIntervalMs);
    bool finishing = false;
    tools::SessionEnd result;
    for (;;) {
        tools::SessionCore::State state;
        if (core_.ended(&state, &result)) {
            break;
        }
        const bool helloArrived = state.helloArrived;
        if (state.sendingFinished) {
            break;  // result stays normal
        }
        bool done = false;
        {
            tools::ToolLock lock(mutex_);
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
            core_.queue().finish();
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
        int signal = 0;
        if (!core_.waitForEvent(nullptr, 0, static_cast<int>(timeout), &signal, &result)) {
            break;
        }
        if (signal != 0) {
            result = tools::SessionEnd::interrupted(signal);
            break;
        }
    }
    core_.close();
    if (config_.progress) {
        printProgress(true);
    }
    return result;
}

void Session::releaseThreads() {
    pump_.stop();
}

void Session::exitingOnSignal(int signal) {
    std::fprintf(stderr, "zvcat: %s while the output was blocked\n",
                 tools::describeEnd(tools::SessionEnd::interrupted(signal)).c_str());
}

void Session::printProgress(bool last) const {
    const std::string text = last ? formatSummary(bytesSent_, bytesReceived_, seconds())
                                  : formatProgress(bytesSent_, bytesReceived_, seconds());
    std::fprintf(stderr, "zvcat: %s\n", text.c_str());
}

// --- sending -----------------------------------------------------------------

void Session::packetSent(uint8_t kind, size_t length) {
    if (kind == kKindData) {
        bytesSent_ += length - tools::kPacketHeaderLength;
    }
}

void Session::sendTimed(const tools::SendTiming& timing) {
    if (timing.kind == kKindData && config_.compress && !config_.compressAlways) {
        choice_.packetSent(timing.marked, timing.length - tools::kPacketHeaderLength,
                           std::chrono::duration_cast<CompressionChoice::Duration>(timing.took));
    }
}

CompressionChoice::Counts Session::compressionCounts() const {
    if (!config_.compress) {
        return {};
    }
    if (config_.compressAlways) {
        CompressionChoice::Counts counts;
        counts.marked = markedPosted_;
        return counts;
    }
    return choice_.counts();
}

// --- input ------------------------------------------------------------------

uint8_t* Session::readBuffer(size_t* capacity) {
    const bool choosing = config_.compress && !config_.compressAlways;
    nextMarked_ = config_.compress && (config_.compressAlways || choice_.markNextRead());
    // Marked packets stay within what the library compresses; plain ones
    // may be larger, which saves packets when compression does not pay.
    const bool small = nextMarked_ || (choosing && choice_.smallPlainPackets());
    const size_t length = small ? config_.packetLength : config_.plainPacketLength;
    if (next_.capacity() == 0) {
        next_ = core_.queue().takeBuffer();
    }
    // Resizing to the size the storage had (a full read) touches no byte.
    next_.resize(length);
    *capacity = length - tools::kPacketHeaderLength;
    return next_.data() + tools::kPacketHeaderLength;
}

bool Session::chunkRead(const uint8_t* data, size_t length) {
    (void)data;  // next_'s payload, which the pump has just filled
    next_.resize(tools::kPacketHeaderLength + length);
    tools::writePacketHeader(next_.data(), next_.size(), kKindData, nextMarked_);
    if (!core_.queue().post(std::move(next_), true)) {
        return false;
    }
    next_ = std::vector<uint8_t>();
    bytesPosted_ += length;
    if (nextMarked_) {
        ++markedPosted_;
    }
    return true;
}

void Session::pumpEnded(int error) {
    if (error != 0) {
        core_.end(tools::SessionEnd::local(std::string("standard input: ") + std::strerror(error)));
        return;
    }
    // Marked before the post: the partner's FIN_ACK may come back before
    // post() has even returned. bytesPosted_ is final here.
    {
        tools::ToolLock lock(mutex_);
        finPosted_ = true;
    }
    core_.queue().post(buildCountPacket(kKindFin, bytesPosted_), true);
}

// --- receiving ----------------------------------------------------------------

bool Session::helloArrived(const tools::Hello&) {
    // The answering side has a partner only now, so only now can it speak.
    return config_.calling || core_.postHello();
}

bool Session::packetArrived(const tools::PacketHeader& header, const uint8_t* payload,
                            size_t payloadLength) {
    bool finArrived = false;
    bool finPosted = false;
    {
        tools::ToolLock lock(mutex_);
        finArrived = finArrived_;
        finPosted = finPosted_;
    }
    uint64_t count = 0;
    switch (header.kind) {
        case kKindData: {
            if (finArrived) {
                return core_.refuse("data after the partner's end of input");
            }
            const int error = tools::writeAll(config_.outputFd, payload, payloadLength);
            if (error != 0) {
                core_.end(tools::SessionEnd::local(std::string("standard output: ") +
                                                   std::strerror(error)));
                return false;
            }
            bytesReceived_ += payloadLength;
            return true;
        }
        case kKindFin: {
            if (finArrived || !readCount(payload, payloadLength, &count)) {
                return core_.refuse("an unexpected or malformed FIN");
            }
            if (count != bytesReceived_) {
                return core_.refuse("the partner sent " + std::to_string(count) + " bytes, " +
                                    std::to_string(bytesReceived_.load()) + " arrived");
            }
            const bool posted = core_.queue().post(buildCountPacket(kKindFinAck, count), false);
            {
                tools::ToolLock lock(mutex_);
                finArrived_ = true;
                finAckPosted_ = posted;
            }
            core_.wake();
            return true;
        }
        case kKindFinAck: {
            if (!finPosted || !readCount(payload, payloadLength, &count)) {
                return core_.refuse("an unexpected or malformed FIN_ACK");
            }
            if (count != bytesPosted_) {
                return core_.refuse("the partner took " + std::to_string(count) + " bytes of " +
                                    std::to_string(bytesPosted_.load()) + " sent");
            }
            {
                tools::ToolLock lock(mutex_);
                finAckArrived_ = true;
            }
            core_.wake();
            return true;
        }
        default:
            return core_.refuse("a packet of unknown kind " + std::to_string(header.kind));
    }
}

}  // namespace zv::zvcat
