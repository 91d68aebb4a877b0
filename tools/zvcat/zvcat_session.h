// One zvcat session over an opened connection: standard input to the
// partner, the partner's data to standard output, until both sides have
// finished (zvcat_protocol.h) or something ends the connection.
//
// Threads: run() is the control loop, on the main thread. A send queue
// (tools/common/send_queue.h) calls ZVSend, a receiving thread calls
// ZVReceive and writes the output, an input pump reads the input. Every
// listener call below comes from one of those and only records what
// happened under mutex_ and wakes the control loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "tools/common/fd_pump.h"
#include "tools/common/notifier.h"
#include "tools/common/packet_receiver.h"
#include "tools/common/send_queue.h"
#include "tools/common/session_end.h"
#include "tools/common/signal_watch.h"
#include "tools/common/tool_mutex.h"
#include "tools/common/transport_library.h"

namespace zv::zvcat {

struct SessionConfig {
    bool calling = true;          // false: the answering side, which waits for the caller's hello
    bool compress = false;        // data packets carry the compression mark
    size_t packetLength = 65535;  // largest packet, header included
    unsigned waitSeconds = 0;     // answering side: 0, or how long to wait for the caller
    bool progress = false;        // progress lines on standard error
    int inputFd = 0;
    int outputFd = 1;
};

class Session : private tools::SendQueue::Listener,
                private tools::PacketReceiver::Listener,
                private tools::FdPump::Listener {
  public:
    // The library must be open (ZVOpen succeeded); signals is the process's
    // signal watch. Both must outlive the session.
    Session(const tools::TransportLibrary& library, const SessionConfig& config,
            const tools::SignalWatch& signals);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs the session to its end, closes the connection (ZVClose) and
    // stops every thread of the session. Call once.
    tools::SessionEnd run();

    uint64_t bytesSent() const { return bytesSent_; }
    uint64_t bytesReceived() const { return bytesReceived_; }
    // Since the partner's hello arrived (the time before it is the partner's
    // consent, not the transfer); 0 before. Control loop only.
    double seconds() const;

  private:
    // SendQueue::Listener
    void packetSent(uint8_t kind, size_t length) override;
    void sendFailed(int32_t status) override;
    void sendingFinished() override;
    // PacketReceiver::Listener
    bool packetArrived(const tools::PacketHeader& header, const uint8_t* payload,
                       size_t payloadLength) override;
    void receiveEnded(int32_t status) override;
    void malformedPacket(const std::string& why) override;
    // FdPump::Listener
    bool chunkRead(const uint8_t* data, size_t length) override;
    void pumpEnded(int error) override;

    bool takeHello(const tools::PacketHeader& header, const uint8_t* payload, size_t length);
    bool postHello();
    // Records the first end only; wakes the control loop.
    void endWith(tools::SessionEnd end);
    void wake() { events_.notify(); }
    void printProgress(bool last) const;
    void shutDown();

    const tools::TransportLibrary& library_;
    const SessionConfig config_;
    const tools::SignalWatch& signals_;
    const std::chrono::steady_clock::time_point started_;
    std::optional<std::chrono::steady_clock::time_point> helloTime_;  // control loop only
    tools::Notifier events_;

    tools::ToolMutex mutex_;
    std::optional<tools::SessionEnd> end_ ZV_GUARDED_BY(mutex_);
    bool helloArrived_ ZV_GUARDED_BY(mutex_) = false;
    bool finPosted_ ZV_GUARDED_BY(mutex_) = false;
    bool finArrived_ ZV_GUARDED_BY(mutex_) = false;
    bool finAckArrived_ ZV_GUARDED_BY(mutex_) = false;
    bool finAckPosted_ ZV_GUARDED_BY(mutex_) = false;
    bool sendingFinished_ ZV_GUARDED_BY(mutex_) = false;
    bool closing_ ZV_GUARDED_BY(mutex_) = false;

    // Data bytes handed to the queue (the count a FIN announces), accepted
    // by ZVSend, and written to the output.
    std::atomic<uint64_t> bytesPosted_{0};
    std::atomic<uint64_t> bytesSent_{0};
    std::atomic<uint64_t> bytesReceived_{0};

    tools::SendQueue queue_;
    tools::PacketReceiver receiver_;
    tools::FdPump pump_;
};

}  // namespace zv::zvcat
