// A console session driven from a page: the managing side of the
// zvconsole protocol (tools/zvconsole/zvconsole_protocol.h), exactly as
// `zvconsole connect` speaks it, with keystrokes and window sizes taken
// from zvweb's channel instead of a terminal, and the remote screen and
// the session's state sent back on it.
//
// The connection's life is the session core's (tools/common/session_core.h);
// this adds the channel, the page's phases and the screen.
//
// Threads: run() is the control loop on the main thread and alone reads
// the channel; the core's send queue calls ZVSend; its receiving thread
// passes the remote screen on. Channel writes come from all three
// (WorkerChannel keeps each message whole).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/common/session_core.h"
#include "tools/common/session_end.h"
#include "tools/common/signal_watch.h"
#include "tools/common/tool_mutex.h"
#include "tools/common/transport_library.h"
#include "tools/zvconsole/bye_once.h"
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

class WorkerSession : private tools::SessionCore::Tool {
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
    bool helloArrived(const tools::Hello& hello) override;
    bool packetArrived(const tools::PacketHeader& header, const uint8_t* payload,
                       size_t payloadLength) override;
    void packetSent(uint8_t kind, size_t length) override;

    void report(Phase phase, uint8_t seconds, const std::string& text);
    void leave();
    // Reads what zvweb sent; false when the channel is done (leave follows).
    void readChannel();

    const WorkerConfig config_;
    WorkerChannel& channel_;
    zvconsole::TerminalSize sentSize_;                   // control loop only
    bool leaving_ = false;                               // control loop only
    std::chrono::steady_clock::time_point byeDeadline_;  // control loop only
    int interruptedBy_ = 0;                              // control loop only

    // Held while a STATE goes out, so the page sees the phases in order.
    mutable tools::ToolMutex reportMutex_;
    Phase shown_ ZV_GUARDED_BY(reportMutex_) = Phase::kReaching;

    tools::ToolMutex mutex_;
    bool byeArrived_ ZV_GUARDED_BY(mutex_) = false;
    std::optional<zvconsole::ShellEnd> shellEnd_ ZV_GUARDED_BY(mutex_);

    zvconsole::ByeOnce bye_;

    tools::SessionCore core_;
};

}  // namespace zv::zvweb
