// The connection's life that every tool session shares: the send queue and
// the receiving thread, the exchange of hellos, the first end that stands,
// the wait of the control loop, and the close. A tool gives the core its
// protocol's name and version and a Tool that adds only what it does with
// the partner's packets (a file pump, a shell, a terminal).
//
// Threads: the owner's control loop (run() of the tool, on the main thread)
// calls start(), waitForEvent(), the snapshots and close(); the send queue
// and the receiving thread call the Tool's methods. end() may come from
// any thread.
#pragma once

#include <poll.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/hello.h"
#include "tools/common/host_packet.h"
#include "tools/common/notifier.h"
#include "tools/common/packet_receiver.h"
#include "tools/common/send_queue.h"
#include "tools/common/session_end.h"
#include "tools/common/signal_watch.h"
#include "tools/common/tool_mutex.h"
#include "tools/common/transport_library.h"

namespace zv::tools {

class SessionCore : private SendQueue::Listener, private PacketReceiver::Listener {
  public:
    // What a tool adds to the core. Every method but the last four is called
    // on the receiving thread or by the send queue.
    class Tool {
      public:
        virtual ~Tool() = default;
        // The partner's hello has passed the protocol check. False ends the
        // receiving thread; the tool has then recorded the end with end().
        virtual bool helloArrived(const Hello& hello) = 0;
        // Every packet after the hello; false ends the receiving thread (the
        // tool has recorded why).
        virtual bool packetArrived(const PacketHeader& header, const uint8_t* payload,
                                   size_t payloadLength) = 0;
        // ZVSend took a packet of this kind and length (header included).
        virtual void packetSent(uint8_t, size_t) {}
        // Before packetSent: how long ZVSend took for it (SendQueue).
        virtual void sendTimed(const SendTiming&) {}
        // Called by close(), on the control loop, in this order: before
        // ZVClose; once the send queue has stopped (release the tool's own
        // threads here); once the receiving thread has ended.
        virtual void closing() {}
        virtual void releaseThreads() {}
        virtual void closed() {}
        // The receiving thread stays blocked, or ZVClose still lingers, and
        // signal came: the process exits with 128 + signal right after this
        // returns.
        virtual void exitingOnSignal(int) {}
    };

    struct Protocol {
        std::string name;
        uint8_t version = 0;
        // What end() records when the partner's first packet is no hello, or
        // a hello that does not decode.
        std::string notHello;
        std::string malformedHello;
    };

    // What the control loop looks at, read at one moment.
    struct State {
        std::optional<SessionEnd> end;  // the first end recorded
        bool sendingFinished = false;   // the queue sent its last packet
        bool helloArrived = false;      // Tool::helloArrived returned true
    };

    // The library must be open; library, signals and tool outlive the core.
    // queueCapacity: packets that may wait for ZVSend. A tool that holds its
    // core as a member calls close() in its own destructor at the latest, so
    // that the hooks run while the whole tool still exists.
    SessionCore(const TransportLibrary& library, const SignalWatch& signals, Tool& tool,
                Protocol protocol, size_t queueCapacity);
    ~SessionCore() override;
    SessionCore(const SessionCore&) = delete;
    SessionCore& operator=(const SessionCore&) = delete;

    // Starts the send queue and the receiving thread. Call once.
    void start();

    // Posts our hello with the tool's own data. False when the queue has
    // stopped.
    bool postHello(std::vector<uint8_t> extra = {});

    // Records end unless an end is recorded or the session closes; the first
    // end stands. Wakes the control loop.
    void end(SessionEnd end) ZV_EXCLUDES(mutex_);
    // Records that the partner broke the protocol (why says how) and returns
    // false, for a packet handler to return.
    bool refuse(std::string why);
    // Wakes the control loop, for a change of the tool's own state.
    void wake() const { events_.notify(); }

    State state() const ZV_EXCLUDES(mutex_);
    // Reads the state into *state; true when an end is recorded, and then
    // *result is that end.
    bool ended(State* state, SessionEnd* result) const ZV_EXCLUDES(mutex_);
    bool helloArrived() const ZV_EXCLUDES(mutex_);

    // Waits until a signal arrives, the core is woken, or one of extra's
    // descriptors is ready; timeoutMs -1 waits without limit. Takes the
    // pending signal into *signal (0 when none). False with *failure when
    // poll fails.
    bool waitForEvent(pollfd* extra, size_t extraCount, int timeoutMs, int* signal,
                      SessionEnd* failure);

    // Closes the connection (ZVClose), stops the queue and ends the
    // receiving thread, with the Tool's hooks between. Later calls do nothing.
    void close() ZV_EXCLUDES(mutex_);

    SendQueue& queue() { return queue_; }
    const SignalWatch& signals() const { return signals_; }

  private:
    // ZVClose on a thread of its own while the control loop watches signals.
    void closeLibrary();
    void packetSent(uint8_t kind, size_t length) override;
    void sendTimed(const SendTiming& timing) override;
    void sendFailed(int32_t status) override;
    void sendingFinished() override;
    bool packetArrived(const PacketHeader& header, const uint8_t* payload,
                       size_t payloadLength) override;
    void receiveEnded(int32_t status) override;
    void malformedPacket(const std::string& why) override;

    bool takeHello(const PacketHeader& header, const uint8_t* payload, size_t length);

    const TransportLibrary& library_;
    const SignalWatch& signals_;
    Tool& tool_;
    const Protocol protocol_;
    Notifier events_;

    mutable ToolMutex mutex_;
    std::optional<SessionEnd> end_ ZV_GUARDED_BY(mutex_);
    bool helloArrived_ ZV_GUARDED_BY(mutex_) = false;
    bool sendingFinished_ ZV_GUARDED_BY(mutex_) = false;
    bool closing_ ZV_GUARDED_BY(mutex_) = false;

    SendQueue queue_;
    PacketReceiver receiver_;
};

}  // namespace zv::tools
