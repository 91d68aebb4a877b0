// Packets handed to ZVSend by one thread of the queue's own, in the order
// they were posted.
//
// ZVSend may wait (for the partner's first answer, which can take as long as
// the partner's consent prompt, and for room in the send window), so no
// thread that must stay responsive calls it: producers post here instead.
//
// Bulk producers (zvcat's input) hand packets over without copies or
// allocations on the steady path: takeBuffer() gives back the storage of a
// packet already sent, the producer fills it and posts it by move. A poster
// that waits for room is woken once the queue has drained to half its
// capacity, not for every packet that leaves, so that it fills several
// places per wake-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include "tools/common/notifier.h"
#include "tools/common/tool_mutex.h"
#include "tools/common/transport_library.h"

namespace zv::tools {

// What the queue measured of one accepted packet.
struct SendTiming {
    uint8_t kind = 0;
    bool marked = false;  // the packet carried the compression mark
    size_t length = 0;    // header included
    std::chrono::steady_clock::duration took{};
};

class SendQueue {
  public:
    // Called on the queue's thread, without the queue's lock held.
    class Listener {
      public:
        virtual ~Listener() = default;
        // ZVSend accepted a packet of this kind and length.
        virtual void packetSent(uint8_t kind, size_t length) = 0;
        // Called just before packetSent: the packet's header fields and how
        // long ZVSend took for it (the library's compression of a marked
        // packet and its wait for window room).
        virtual void sendTimed(const SendTiming&) {}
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

    // Storage for the next packet: that of a packet already sent when one is
    // spare, else an empty vector. Its size and bytes are whatever they were
    // (resize it; a vector resized to the size it had costs nothing). Any
    // thread.
    std::vector<uint8_t> takeBuffer();

    // True while a post with waitForRoom would not block.
    bool hasRoom() const;
    // Notified, after hasRoom() said false, once the queue has drained to
    // half its capacity, and when the queue stops taking packets; a poll
    // loop clears it, then asks hasRoom() (which arms the next notice).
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
    // Wakes posters and the room notice once nothing more will be taken.
    void releasePostersLocked() ZV_REQUIRES(mutex_);

    const TransportLibrary& library_;
    Listener& listener_;
    const size_t capacity_;
    // A waiting poster is woken when the queue holds this many packets.
    const size_t lowMark_;
    Notifier room_;

    mutable ToolMutex mutex_;
    std::condition_variable_any queued_;     // the thread waits for a packet or an end
    std::condition_variable_any roomFreed_;  // posters wait for room
    std::deque<std::vector<uint8_t>> queue_ ZV_GUARDED_BY(mutex_);
    // Sent packets' storage for takeBuffer(), at most capacity_ + 2 of them.
    std::vector<std::vector<uint8_t>> spare_ ZV_GUARDED_BY(mutex_);
    // hasRoom() said false: the next drain to lowMark_ notifies room_.
    mutable bool roomWanted_ ZV_GUARDED_BY(mutex_) = false;
    bool finishing_ ZV_GUARDED_BY(mutex_) = false;
    bool stopping_ ZV_GUARDED_BY(mutex_) = false;
    bool failed_ ZV_GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

}  // namespace zv::tools
