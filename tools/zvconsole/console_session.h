// The managing console's side of zvconsole: asks the partner for a session,
// then puts the local terminal in raw mode, sends keystrokes and window-size
// changes, and shows the remote screen, until the remote shell exits, the
// user leaves (Ctrl-] q, end of input, a signal) or the connection ends.
// The terminal is restored on every way out.
//
// The connection's life is the session core's (tools/common/session_core.h);
// this adds the terminal, the keys and the screen.
//
// Threads: run() is the control loop on the main thread and alone reads
// the keyboard and touches the terminal's settings; the core's send queue
// calls ZVSend; its receiving thread writes the remote screen to standard
// output.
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
#include "tools/zvconsole/escape_filter.h"
#include "tools/zvconsole/terminal_mode.h"
#include "tools/zvconsole/zvconsole_protocol.h"

namespace zv::zvconsole {

struct ConsoleConfig {
    std::string partner;  // shown in messages
    int inputFd = 0;
    int outputFd = 1;
};

class ConsoleSession : private tools::SessionCore::Tool {
  public:
    // The library must be open as the calling side; signals watches at
    // least SIGINT, SIGTERM, SIGHUP and SIGWINCH. Both outlive the session.
    ConsoleSession(const tools::TransportLibrary& library, const ConsoleConfig& config,
                   const tools::SignalWatch& signals);
    ~ConsoleSession() override;
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    // Runs the session to its end; the terminal is restored and the
    // connection closed when it returns. *how says, for a normal end, what
    // ended it. Call once.
    tools::SessionEnd run(std::string* how);

  private:
    bool helloArrived(const tools::Hello& hello) override;
    bool packetArrived(const tools::PacketHeader& header, const uint8_t* payload,
                       size_t payloadLength) override;
    void closing() override;

    // Starts leaving: BYE out, keys no longer read; the control loop then
    // waits a little for the server's BYE.
    void leave();
    void readKeys();
    void sendResize();

    const ConsoleConfig config_;
    TerminalMode terminal_;
    EscapeFilter escape_;
    TerminalSize sentSize_;                              // control loop only
    bool leaving_ = false;                               // control loop only
    std::chrono::steady_clock::time_point byeDeadline_;  // control loop only: set by leave()
    int interruptedBy_ = 0;  // control loop only: the signal that made us leave

    tools::ToolMutex mutex_;
    bool byeArrived_ ZV_GUARDED_BY(mutex_) = false;
    std::optional<ShellEnd> shellEnd_ ZV_GUARDED_BY(mutex_);

    ByeOnce bye_;

    tools::SessionCore core_;
};

// The window size of fd, or 24 rows of 80 columns when it is no terminal.
TerminalSize windowSizeOrDefault(int fd);

}  // namespace zv::zvconsole
