// The serving side of zvconsole: waits for a managing console, runs the
// user's shell on a pseudo-terminal once the console's hello has arrived
// (that is, once this system's user has consented, when the consent prompt
// is on), sends the shell's output and applies the console's keys and
// window sizes, until the shell exits or the console leaves.
//
// The connection's life is the session core's (tools/common/session_core.h);
// this adds the shell on its pseudo-terminal.
//
// Threads: run() is the control loop on the main thread and alone starts,
// watches and ends the shell; the core's send queue calls ZVSend; its
// receiving thread takes the console's packets (writing keys to the
// pseudo-terminal); a pump reads the shell's output. Listener calls record
// under mutex_ and wake the control loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/common/fd_pump.h"
#include "tools/common/notifier.h"
#include "tools/common/session_core.h"
#include "tools/common/session_end.h"
#include "tools/common/signal_watch.h"
#include "tools/common/tool_mutex.h"
#include "tools/common/transport_library.h"
#include "tools/zvconsole/bye_once.h"
#include "tools/zvconsole/pty_shell.h"
#include "tools/zvconsole/zvconsole_protocol.h"

namespace zv::zvconsole {

struct ServeConfig {
    std::string shell;         // the program to run
    unsigned waitSeconds = 0;  // 0, or how long to wait for a console
};

class ServeSession : private tools::SessionCore::Tool, private tools::FdPump::Listener {
  public:
    // The library must be open as the answering side; signals watches at
    // least SIGCHLD, SIGINT, SIGTERM and SIGHUP. Both outlive the session.
    ServeSession(const tools::TransportLibrary& library, const ServeConfig& config,
                 const tools::SignalWatch& signals);
    ~ServeSession() override;
    ServeSession(const ServeSession&) = delete;
    ServeSession& operator=(const ServeSession&) = delete;

    // Runs the session to its end, closes the connection, ends the shell
    // and every thread of the session. Call once. *how says, for a normal
    // end, whether the shell exited or the console left.
    tools::SessionEnd run(std::string* how);

  private:
    // SessionCore::Tool
    bool helloArrived(const tools::Hello& hello) override;
    bool packetArrived(const tools::PacketHeader& header, const uint8_t* payload,
                       size_t payloadLength) override;
    void releaseThreads() override;
    void closed() override;
    // FdPump::Listener
    bool chunkRead(const uint8_t* data, size_t length) override;
    void pumpEnded(int error) override;

    // Posts BYE unless it was posted, then lets the queue finish.
    void postByeAndFinish() ZV_EXCLUDES(mutex_);
    void endShell();

    const ServeConfig config_;
    const tools::SignalWatch& signals_;
    tools::Notifier stopWriting_;  // ends a write of keys that waits for the shell

    // Started by the receiving thread when the hello arrives (the core's
    // helloArrived publishes it); reaped and ended by the control loop.
    PtyShell shell_;

    tools::ToolMutex mutex_;
    std::optional<ShellEnd> shellEnd_ ZV_GUARDED_BY(mutex_);
    bool pumpEnded_ ZV_GUARDED_BY(mutex_) = false;
    bool byeArrived_ ZV_GUARDED_BY(mutex_) = false;

    ByeOnce bye_;

    tools::SessionCore core_;
    std::optional<tools::FdPump> pump_;  // made by the control loop once the shell runs
};

}  // namespace zv::zvconsole
