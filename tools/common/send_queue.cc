#include "tools/common/send_queue.h"

#include <utility>

#include "tools/common/host_packet.h"

namespace zv::tools {

SendQueue::SendQueue(const TransportLibrary& library, Listener& listener, size_t capacity)
    : library_(library),
      listener_(listener),
      capacity_(capacity == 0 ? 1 : capacity),
      lowMark_(capacity_ / 2) {}

SendQueue::~SendQueue() {
    stop();
}

void SendQueue::start() {
    thread_ = std::thread([this] { run(); });
}

bool SendQueue::post(std::vector<uint8_t> packet, bool waitForRoom) {
    ToolLock lock(mutex_);
    while (waitForRoom && queue_.size() >= capacity_ && !finishing_ && !stopping_ && !failed_) {
        roomFreed_.wait(lock);
    }
    if (finishing_ || stopping_ || failed_) {
        return false;
    }
    queue_.push_back(std::move(packet));
    // Only the queue's thread waits here, and only for an empty queue;
    // a notify without waiters costs no system call.
    queued_.notify_one();
    return true;
}

bool SendQueue::postLast(std::vector<uint8_t> packet) {
    ToolLock lock(mutex_);
    if (finishing_ || stopping_ || failed_) {
        return false;
    }
    queue_.push_back(std::move(packet));
    finishing_ = true;
    queued_.notify_one();
    releasePostersLocked();
    return true;
}

std::vector<uint8_t> SendQueue::takeBuffer() {
    ToolLock lock(mutex_);
    if (spare_.empty()) {
        return {};
    }
    std::vector<uint8_t> buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
}

bool SendQueue::hasRoom() const {
    ToolLock lock(mutex_);
    const bool room = queue_.size() < capacity_ && !finishing_ && !stopping_ && !failed_;
    if (!room && !finishing_ && !stopping_ && !failed_) {
        roomWanted_ = true;
    }
    return room;
}

void SendQueue::finish() {
    ToolLock lock(mutex_);
    finishing_ = true;
    queued_.notify_one();
    releasePostersLocked();
}

void SendQueue::releasePostersLocked() {
    roomFreed_.notify_all();
    roomWanted_ = false;
    room_.notify();
}

void SendQueue::stop() {
    {
        ToolLock lock(mutex_);
        stopping_ = true;
        queued_.notify_one();
        releasePostersLocked();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SendQueue::run() {
    for (;;) {
        std::vector<uint8_t> packet;
        {
            ToolLock lock(mutex_);
            while (queue_.empty() && !finishing_ && !stopping_) {
                queued_.wait(lock);
            }
            if (stopping_) {
                return;
            }
            if (queue_.empty()) {
                lock.unlock();
                listener_.sendingFinished();
                return;
            }
            packet = std::move(queue_.front());
            queue_.pop_front();
            // Posters wait while the queue is full; they are woken when it
            // has drained to half, so that each wake-up refills several
            // places. The queue goes on draining past the mark (its thread
            // takes every packet), so a waiting poster is never left behind.
            if (queue_.size() == lowMark_) {
                roomFreed_.notify_all();
                if (roomWanted_) {
                    roomWanted_ = false;
                    room_.notify();
                }
            }
        }
        const auto began = std::chrono::steady_clock::now();
        const int32_t status = library_.send(packet.data(), static_cast<uint32_t>(packet.size()));
        const auto took = std::chrono::steady_clock::now() - began;
        if (status != 0) {
            {
                ToolLock lock(mutex_);
                failed_ = true;
                releasePostersLocked();
            }
            listener_.sendFailed(status);
            return;
        }
        SendTiming timing;
        timing.kind = packet.size() > 2 ? packet[2] : 0;
        timing.marked =
            packet.size() > kCompressMarkOffset && packet[kCompressMarkOffset] == kCompressMark;
        timing.length = packet.size();
        timing.took = took;
        {
            // The packet's storage goes back for takeBuffer() before the
            // listener hears of the send; beyond what the producers can
            // hold at once it is let go.
            ToolLock lock(mutex_);
            if (spare_.size() < capacity_ + 2) {
                spare_.push_back(std::move(packet));
            }
        }
        listener_.sendTimed(timing);
        listener_.packetSent(timing.kind, timing.length);
    }
}

}  // namespace zv::tools
