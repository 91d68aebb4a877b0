#include "tools/common/session_core.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "tools/common/library_call_thread.h"
#include "tools/common/thread_end_wait.h"

namespace zv::tools {

SessionCore::SessionCore(const TransportLibrary& library, const SignalWatch& signals, Tool& tool,
                         Protocol protocol, size_t queueCapacity)
    : library_(library),
      signals_(signals),
      tool_(tool),
      protocol_(std::move(protocol)),
      queue_(library, *this, queueCapacity),
      receiver_(library, *this) {}

SessionCore::~SessionCore() {
    close();
}

void SessionCore::start() {
    queue_.start();
    receiver_.start();
}

bool SessionCore::postHello(std::vector<uint8_t> extra) {
    Hello hello;
    hello.version = protocol_.version;
    hello.protocol = protocol_.name;
    hello.extra = std::move(extra);
    std::vector<uint8_t> payload;
    std::vector<uint8_t> packet;
    encodeHello(hello, &payload);
    buildPacket(kKindHello, payload.data(), payload.size(), false, &packet);
    return queue_.post(std::move(packet), false);
}

void SessionCore::end(SessionEnd end) {
    {
        ToolLock lock(mutex_);
        if (closing_ || end_) {
            return;
        }
        end_ = std::move(end);
    }
    wake();
}

bool SessionCore::refuse(std::string why) {
    end(SessionEnd::protocol(std::move(why)));
    return false;
}

SessionCore::State SessionCore::state() const {
    ToolLock lock(mutex_);
    return {end_, sendingFinished_, helloArrived_};
}

bool SessionCore::ended(State* state, SessionEnd* result) const {
    *state = this->state();
    if (!state->end) {
        return false;
    }
    *result = *state->end;
    return true;
}

bool SessionCore::helloArrived() const {
    ToolLock lock(mutex_);
    return helloArrived_;
}

bool SessionCore::waitForEvent(pollfd* extra, size_t extraCount, int timeoutMs, int* signal,
                               SessionEnd* failure) {
    pollfd fds[4] = {{signals_.fd(), POLLIN, 0}, {events_.fd(), POLLIN, 0}, {}, {}};
    const size_t extras = extraCount < 2 ? extraCount : 2;
    for (size_t i = 0; i < extras; ++i) {
        fds[2 + i] = extra[i];
        fds[2 + i].revents = 0;
    }
    *signal = 0;
    if (poll(fds, static_cast<nfds_t>(2 + extras), timeoutMs) < 0 && errno != EINTR) {
        *failure = SessionEnd::local(std::string("poll: ") + std::strerror(errno));
        return false;
    }
    for (size_t i = 0; i < extras; ++i) {
        extra[i].revents = fds[2 + i].revents;
    }
    if ((fds[1].revents & POLLIN) != 0) {
        events_.clear();
    }
    if ((fds[0].revents & POLLIN) != 0) {
        *signal = signals_.take();
    }
    return true;
}

void SessionCore::close() {
    {
        ToolLock lock(mutex_);
        if (closing_) {
            return;
        }
        closing_ = true;
    }
    tool_.closing();
    // ZVClose first: it releases a ZVReceive that waits for data and a
    // ZVSend that waits for an answer or for window room. Then the queue
    // (which also releases a producer waiting for queue room), the tool's
    // own threads and the receiving thread can be ended.
    closeLibrary();
    queue_.stop();
    tool_.releaseThreads();
    // The receiving thread may still be writing to an output that nobody
    // reads; a signal then ends the process here rather than leave it hanging.
    if (receiver_.started()) {
        const int signal = waitForThreadEnd(receiver_.finished(), signals_);
        if (signal != 0) {
            tool_.exitingOnSignal(signal);
            _exit(128 + signal);
        }
        receiver_.join();
    }
    tool_.closed();
}

void SessionCore::closeLibrary() {
    // ZVClose lingers until what this end sent is answered, which takes up
    // to the library's bound (minutes) when the partner has stopped. A user
    // who presses Ctrl-C again meanwhile wants out now: a signal during the
    // close ends the process, as when the receiving thread is stuck.
    // ZVClose runs on the library call thread, which ran ZVOpen and has
    // waited since. The flag hands what ZVClose did over to this thread, as
    // joining a thread of its own would.
    struct Closing {
        Notifier done;
        std::atomic<bool> returned{false};
    };
    auto closing = std::make_shared<Closing>();
    const TransportLibrary& library = library_;
    if (!closing->done.ok() || !LibraryCallThread::shared().post([closing, &library] {
            library.close();
            closing->returned.store(true, std::memory_order_release);
            closing->done.notify();
        })) {
        library_.close();
        return;
    }
    const int signal = waitForThreadEnd(closing->done, signals_);
    if (signal != 0) {
        tool_.exitingOnSignal(signal);
        _exit(128 + signal);
    }
    closing->returned.load(std::memory_order_acquire);
}

// --- sending -----------------------------------------------------------------

void SessionCore::packetSent(uint8_t kind, size_t length) {
    tool_.packetSent(kind, length);
}

void SessionCore::sendTimed(const SendTiming& timing) {
    tool_.sendTimed(timing);
}

void SessionCore::sendFailed(int32_t status) {
    end(SessionEnd::transport(status));
}

void SessionCore::sendingFinished() {
    {
        ToolLock lock(mutex_);
        sendingFinished_ = true;
    }
    wake();
}

// --- receiving -----------------------------------------------------------------

bool SessionCore::takeHello(const PacketHeader& header, const uint8_t* payload, size_t length) {
    Hello hello;
    if (header.kind != kKindHello) {
        return refuse(protocol_.notHello);
    }
    if (!decodeHello(payload, length, &hello)) {
        return refuse(protocol_.malformedHello);
    }
    const std::string mismatch = checkHello(hello, protocol_.name, protocol_.version);
    if (!mismatch.empty()) {
        return refuse(mismatch);
    }
    if (!tool_.helloArrived(hello)) {
        return false;
    }
    {
        ToolLock lock(mutex_);
        helloArrived_ = true;
    }
    wake();
    return true;
}

bool SessionCore::packetArrived(const PacketHeader& header, const uint8_t* payload,
                                size_t payloadLength) {
    if (!helloArrived()) {
        return takeHello(header, payload, payloadLength);
    }
    return tool_.packetArrived(header, payload, payloadLength);
}

void SessionCore::receiveEnded(int32_t status) {
    end(SessionEnd::transport(status));
}

void SessionCore::malformedPacket(const std::string& why) {
    end(SessionEnd::protocol(why));
}

}  // namespace zv::tools
