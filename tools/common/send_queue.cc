#include "tools/common/send_queue.h"

#include <utility>

namespace zv::tools {

SendQueue::SendQueue(const TransportLibrary& library, Listener& listener, size_t capacity)
    : library_(library), listener_(listener), capacity_(capacity == 0 ? 1 : capacity) {}

SendQueue::~SendQueue() {
    stop();
}

void SendQueue::start() {
    thread_ = std::thread([this] { run(); });
}

bool SendQueue::post(std::vector<uint8_t> packet, bool waitForRoom) {
    ToolLock lock(mutex_);
    while (waitForRoom && queue_.size() >= capacity_ && !finishing_ && !stopping_ && !failed_) {
        changed_.wait(lock);
    }
    if (finishing_ || stopping_ || failed_) {
        return false;
    }
    queue_.push_back(std::move(packet));
    changed_.notify_all();
    return true;
}

bool SendQueue::postLast(std::vector<uint8_t> packet) {
    ToolLock lock(mutex_);
    if (finishing_ || stopping_ || failed_) {
        return false;
    }
    queue_.push_back(std::move(packet));
    finishing_ = true;
    changed_.notify_all();
    return true;
}

bool SendQueue::hasRoom() const {
    ToolLock lock(mutex_);
    return queue_.size() < capacity_ && !finishing_ && !stopping_ && !failed_;
}

void SendQueue::finish() {
    ToolLock lock(mutex_);
    finishing_ = true;
    changed_.notify_all();
}

void SendQueue::stop() {
    {
        ToolLock lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    room_.notify();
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
                changed_.wait(lock);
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
            changed_.notify_all();
        }
        room_.notify();
        const int32_t status = library_.send(packet.data(), static_cast<uint32_t>(packet.size()));
        if (status != 0) {
            {
                ToolLock lock(mutex_);
                failed_ = true;
                changed_.notify_all();
            }
            room_.notify();
            listener_.sendFailed(status);
            return;
        }
        listener_.packetSent(packet.size() > 2 ? packet[2] : 0, packet.size());
    }
}

}  // namespace zv::tools
