/*
 * Picks one sentence for how a session ended, the most specific fact first: a reported shell end
 * outranks leaving, which outranks the other end's BYE.
 */
#include "tools/zvconsole/console_end.h"

#include "tools/common/session_end.h"

namespace zv::zvconsole {

std::string describeConsoleEnd(const std::optional<ShellEnd>& shellEnd, bool leaving,
                               bool byeArrived, const std::string& peer) {
    if (shellEnd) {
        return shellEnd->signalled
                   ? "the remote shell was ended by " + tools::signalName(shellEnd->value)
                   : "the remote shell exited with status " + std::to_string(shellEnd->value);
    }
    if (leaving) {
        return byeArrived ? "you left the session" : "you left; the " + peer + " did not answer";
    }
    if (byeArrived) {
        return "the " + peer + " ended the session";
    }
    // Empty makes ConsoleSession::run() leave the caller's *how as it was.
    return std::string();
}

}  // namespace zv::zvconsole
