/*
 * Turns a SessionEnd into the exit status a process leaves and the line printed about it. Both
 * functions switch on the same kind and read just the field that kind fills, so a new kind needs a
 * case in each. Texts for transport statuses come from the status table, and signalName() names an
 * interrupting signal.
 */
#include "tools/common/session_end.h"

#include <csignal>

#include "tools/common/status_name.h"

namespace zv::tools {

int exitCode(const SessionEnd& end) {
    switch (end.kind) {
        case SessionEnd::Kind::kNormal:
            return kExitOk;
        // Status -11 exits with 11, while 0, 5 or -100 gives kExitLocalError, so a transport end
        // never exits as success.
        case SessionEnd::Kind::kTransport:
            // Statuses are small negative numbers; anything else is reported
            // as a local failure rather than wrapped into a misleading code.
            return end.status < 0 && end.status > -100 ? -end.status : kExitLocalError;
        case SessionEnd::Kind::kProtocol:
            return kExitProtocolError;
        case SessionEnd::Kind::kLocal:
            return kExitLocalError;
        case SessionEnd::Kind::kInterrupted:
            // Follows the shell's convention: SIGINT, number 2, gives 130.
            return 128 + end.signal;
        case SessionEnd::Kind::kNoCaller:
            return kExitNoCaller;
    }
    // Reached only when kind holds none of the enumerators, since each case above returns.
    return kExitLocalError;
}

std::string describeEnd(const SessionEnd& end) {
    switch (end.kind) {
        case SessionEnd::Kind::kNormal:
            return "connection ended: TRANSP_OK";
        case SessionEnd::Kind::kTransport: {
            std::string line = "connection ended: " + transportStatusName(end.status);
            const std::string meaning = transportStatusMeaning(end.status);
            if (!meaning.empty()) {
                line += " (" + meaning + ")";
            }
            return line;
        }
        case SessionEnd::Kind::kProtocol:
            return "connection ended: protocol error: " + end.detail;
        case SessionEnd::Kind::kLocal:
            // The detail is the whole line, without the usual prefix, as in "poll: " followed by
            // the error text.
            return end.detail;
        case SessionEnd::Kind::kInterrupted:
            return "connection ended: interrupted by " + signalName(end.signal);
        case SessionEnd::Kind::kNoCaller:
            return "no caller within " + end.detail;
    }
    return end.detail;
}

std::string signalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        case SIGPIPE:
            return "SIGPIPE";
        default:
            return "signal " + std::to_string(signal);
    }
}

}  // namespace zv::tools
