// A console session driven from a page: the managing side of the
// zvconsole protocol (tools/zvconsole/zvconsole_protocol.h), exactly as
// `zvconsole connect` speaks it, with keystrokes and window sizes taken
// from zvweb's channel instead of a terminal, and the remote screen and
// the session's state sent back on it.
//
// Threads: run() is the control loop on the main thread and alone reads
// the channel; a send queue calls ZVSend; a receiving thread passes the
// remote screen on. Channel writes come from all three (WorkerChannel
// keeps each message whole).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/common/notifier.h"
#include "tools/common/packet_receiver.h"
#include "tools/common/send_queue.h"
#include "tools/common/session_end.h"
#include "tools/common/signal_watch.h"
#include "tools/common/tool_mutex.h"
#include "tools/common/transport_library.h"
#include "tools/zvconsole/zvconsole_protocol.h"
#include "tools/zvweb/page_protocol.h"
#include "tools/zvweb/worker_channel.h"

namespace zv::zvweb {

// How long the node's user has to answer the consent prompt, as the page
// counts it.
inline constexpr uint8_t kConsentSeconds = 15;

struct WorkerConfig {
    std::string node;  // the partner, as given (checked)
    WindowSize size;   // the page's terminal when the session was asked for
};

class WorkerSession : private tools::SendQueue::Listener, private tools::PacketReceiver::Listener {
  public:
    // The library must be open as the calling side; signals watches at
    // least SIGINT, SIGTERM and SIGHUP. All outlive the session.
    WorkerSession(const tools::TransportLibrary& library, const WorkerConfig& config,
                  WorkerChannel& channel, const tools::SignalWatch& signals);
    ~WorkerSession() override;
    WorkerSession(const WorkerSession&) = delete;
    WorkerSession& operator=(const WorkerSession&) = delete;

    // Runs the session to its end and closes the connection. *how says, for
    // a normal end, what ended it. Call once.
    tools::SessionEnd run(std::string* how);

    // The phase last reported to the page.
    Phase phase() const;

  private:
    void packetSent(uint8_t kind, size_t length) override;
    void sendFailed(int32_t status) override;
    void sendingFinished() override;
    bool packetArrived(const tools::PacketHeader& header, const uint8_t* payload,
                       size_t payloadLength) override;
    void receiveEnded(int32_t status) override;
    void malformedPacket(const std::string& why) override;

    void report(Phase phase, uint8_t seconds, const std::string& text);
    void endWith(tools::SessionEnd end);
    void leave();
    // Reads what zvweb sent; false when the channel is done (leave follows).
    void readChannel();
    void shutDown();

    const tools::TransportLibrary& library_;
    const WorkerConfig config_;
    WorkerChannel& channel_;
    const tools::SignalWatch& signals_;
    tools::Notifier events_;
    zvconsole::TerminalSize sentSize_;                   // control loop only
    bool leaving_ = false;                               // control loop only
    std::chrono::steady_clock::time_point byeDeadline_;  // control loop only
    int interruptedBy_ = 0;                              // control loop only

    // Held while a STATE goes out, so the page sees the phases in order.
    mutable tools::ToolMutex reportMutex_;
    Phase shown_ ZV_GUARDED_BY(reportMutex_) = Phase::kReaching;

    mutable tools::ToolMutex mutex_;
    std::optional<tools::SessionEnd> end_ ZV_GUARDED_BY(mutex_);
    bool connected_ ZV_GUARDED_BY(mutex_) = false;
    bool byeArrived_ ZV_GUARDED_BY(mutex_) = false;
    bool byePosted_ ZV_GUARDED_BY(mutex_) = false;
    std::optional<zvconsole::ShellEnd> shellEnd_ ZV_GUARDED_BY(mutex_);
    bool sendingFinished_ ZV_GUARDED_BY(mutex_) = false;
    bool closing_ ZV_GUARDED_BY(mutex_) = false;

    tools::SendQueue queue_;
    tools::PacketReceiver receiver_;
};

}  // namespace zv::zvweb
