// Packets handed to ZVSend by one thread of the queue's own, in the order
// they were posted.
//
// ZVSend may wait (for the partner's first answer, which can take as long as
// the partner's consent prompt, and for room in the send window), so no
// thread that must stay responsive calls it: producers post here instead.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include "tools/common/notifier.h"
#include "tools/common/tool_mutex.h"
#include "tools/common/transport_library.h"

namespace zv::tools {

class SendQueue {
  public:
    // Called on the queue's thread, without the queue's lock held.
    class Listener {
      public:
        virtual ~Listener() = default;
        // ZVSend accepted a packet of this kind and length.
        virtual void packetSent(uint8_t kind, size_t length) = 0;
        // ZVSend gave a failure status. Called once; nothing more is sent.
        virtual void sendFailed(int32_t status) = 0;
        // finish() was called and every packet posted before it was accepted.
        virtual void sendingFinished() = 0;
    };

    // capacity: how many packets posted with waitForRoom may wait at once.
    // The library and the listener must outlive the queue.
    SendQueue(const TransportLibrary& library, Listener& listener, size_t capacity);
    // Stops the thread (see stop()).
    ~SendQueue();
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    void start();

    // Queues a whole packet. With waitForRoom the call blocks while capacity
    // packets are waiting; without it the packet is always taken (meant for
    // the few small control packets of a session). False, and the packet
    // dropped, once the queue takes no more: after finish(), stop() or a
    // failed send.
    bool post(std::vector<uint8_t> packet, bool waitForRoom);

    // Queues packet as the last one: post() and postLast() take nothing
    // after it, and the thread ends once it has been sent, as after finish().
    // False, and the packet dropped, when the queue took no more already.
    bool postLast(std::vector<uint8_t> packet);

    // True while a post with waitForRoom would not block.
    bool hasRoom() const;
    // Notified each time a packet leaves the queue or the queue stops taking
    // packets; a poll loop clears it, then asks hasRoom().
    const Notifier& roomNotifier() const { return room_; }

    // No packets after this; the thread sends what is queued, calls
    // sendingFinished() and ends.
    void finish();

    // Ends the thread without sending what is still queued, releases posters
    // that wait for room, and joins. A ZVSend in progress is not interrupted
    // by this: ZVClose (from another thread) ends it. Idempotent.
    void stop();

  private:
    void run();

    const TransportLibrary& library_;
    Listener& listener_;
    const size_t capacity_;
    Notifier room_;

    mutable ToolMutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::vector<uint8_t>> queue_ ZV_GUARDED_BY(mutex_);
    bool finishing_ ZV_GUARDED_BY(mutex_) = false;
    bool stopping_ ZV_GUARDED_BY(mutex_) = false;
    bool failed_ ZV_GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

}  // namespace zv::tools
