// The console process: `zvweb console-worker`, started by zvweb for one
// console with its channel (worker_channel.h) as descriptor 3. It loads
// libkadzv32.so, opens one connection to the node named in the channel's
// OPEN, runs the session (worker_session.h), sends END and exits.
//
// Its command line holds nothing the library would read as an option of
// its own: the node name comes through the channel, after the same check
// the other tools make (tools/common/node_name_check.h).
#pragma once

#include <cstdint>
#include <string>

#include "tools/common/session_end.h"
#include "tools/zvweb/page_protocol.h"

namespace zv::zvweb {

inline constexpr int kWorkerChannelFd = 3;
inline constexpr char kWorkerCommand[] = "console-worker";

// Runs the console process on channelFd; the process's exit status.
int runConsoleWorker(int channelFd);

// What the page is told about a session's end: the outcome and a sentence.
// how is the session's own word on a normal end (the shell's exit, ...).
Outcome outcomeOf(const tools::SessionEnd& end);
std::string endText(const tools::SessionEnd& end, const std::string& how, const std::string& node,
                    bool connected);

}  // namespace zv::zvweb
