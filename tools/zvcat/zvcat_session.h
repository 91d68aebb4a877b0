// One zvcat session over an opened connection: standard input to the
// partner, the partner's data to standard output, until both sides have
// finished (zvcat_protocol.h) or something ends the connection.
//
// The connection's life (hellos, the first end, the close) is the session
// core's (tools/common/session_core.h); this adds the input pump, the
// output and the FIN / FIN_ACK exchange.
//
// Threads: run() is the control loop, on the main thread. The core's send
// queue calls ZVSend, its receiving thread calls ZVReceive and writes the
// output, an input pump reads the input. Every call below comes from one of
// those and only records what happened under mutex_ and wakes the loop.
//
// Data moves without copies of the tool's own: the pump reads standard
// input straight into a packet's storage behind its header (storage the
// send queue hands back once ZVSend has taken it), and the receiving thread
// writes each payload straight from the buffer ZVReceive filled.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "tools/common/fd_pump.h"
#include "tools/common/session_core.h"
#include "tools/common/session_end.h"
#include "tools/common/signal_watch.h"
#include "tools/common/tool_mutex.h"
#include "tools/common/transport_library.h"
#include "tools/zvcat/compression_choice.h"

namespace zv::zvcat {

struct SessionConfig {
    bool calling = true;    // false: the answering side, which waits for the caller's hello
    bool compress = false;  // data packets marked when compression pays (compression_choice.h)
    bool compressAlways = false;  // with compress: every data packet marked
    size_t packetLength = 65535;  // largest packet, header included (marked ones, with compress)
    size_t plainPacketLength = 65535;  // largest plain data packet
    unsigned waitSeconds = 0;          // answering side: 0, or how long to wait for the caller
    bool progress = false;             // progress lines on standard error
    int inputFd = 0;
    int outputFd = 1;
};

class Session : private tools::SessionCore::Tool, private tools::FdPump::Listener {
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
    // How the data packets were marked (all zero without compress).
    CompressionChoice::Counts compressionCounts() const;
    // Since the partner's hello arrived (the time before it is the partner's
    // consent, not the transfer); 0 before. Control loop only.
    double seconds() const;

  private:
    // SessionCore::Tool
    bool helloArrived(const tools::Hello& hello) override;
    bool packetArrived(const tools::PacketHeader& header, const uint8_t* payload,
                       size_t payloadLength) override;
    void packetSent(uint8_t kind, size_t length) override;
    void sendTimed(const tools::SendTiming& timing) override;
    void releaseThreads() override;
    void exitingOnSignal(int signal) override;
    // FdPump::Listener
    uint8_t* readBuffer(size_t* capacity) override;
    bool chunkRead(const uint8_t* data, size_t length) override;
    void pumpEnded(int error) override;

    void printProgress(bool last) const;

    const SessionConfig config_;
    const std::chrono::steady_clock::time_point started_;
    std::optional<std::chrono::steady_clock::time_point> helloTime_;  // control loop only

    tools::ToolMutex mutex_;
    bool finPosted_ ZV_GUARDED_BY(mutex_) = false;
    bool finArrived_ ZV_GUARDED_BY(mutex_) = false;
    bool finAckArrived_ ZV_GUARDED_BY(mutex_) = false;
    bool finAckPosted_ ZV_GUARDED_BY(mutex_) = false;

    // Data bytes handed to the queue (the count a FIN announces), accepted
    // by ZVSend, and written to the output.
    std::atomic<uint64_t> bytesPosted_{0};
    std::atomic<uint64_t> bytesSent_{0};
    std::atomic<uint64_t> bytesReceived_{0};

    CompressionChoice choice_;  // used only with compress and not compressAlways

    // The packet the pump reads into next, and whether it is marked (pump
    // thread only).
    std::vector<uint8_t> next_;
    bool nextMarked_ = false;
    std::atomic<uint64_t> markedPosted_{0};  // with compressAlways

    tools::SessionCore core_;
    tools::FdPump pump_;
};

}  // namespace zv::zvcat
