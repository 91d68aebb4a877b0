// How a tool's session ended, the line the tool prints about it, and the
// exit status it gives.
#pragma once

#include <cstdint>
#include <string>

namespace zv::tools {

// Exit statuses of zvcat and zvconsole.
inline constexpr int kExitOk = 0;
inline constexpr int kExitLocalError = 1;     // input, output, the library could not be loaded
inline constexpr int kExitUsage = 2;          // the command line was not understood
inline constexpr int kExitProtocolError = 5;  // the partner sent what our protocol does not allow
inline constexpr int kExitNoCaller = 124;     // --wait ran out before a caller came
// A transport status ends the process with its magnitude: 3 TRANSP_ERROR_ZORVIK,
// 4 TRANSP_ERROR_DELIVERY, 6 TRANSP_ERROR_CLOSED, 7 TRANSP_ERROR_BUSY,
// 11 TRANSP_ERROR_REFUSED, 12 TRANSP_ERROR_NO_RESPONSE. A signal ends it with
// 128 + the signal's number.

struct SessionEnd {
    enum class Kind {
        kNormal,       // both sides finished as the protocol says
        kTransport,    // the library reported status
        kProtocol,     // detail says what the partner did wrong
        kLocal,        // detail says what failed here
        kInterrupted,  // signal arrived
        kNoCaller,     // detail: how long we waited
    };
    Kind kind = Kind::kNormal;
    int32_t status = 0;
    int signal = 0;
    std::string detail;

    static SessionEnd normal() { return {}; }
    static SessionEnd transport(int32_t status) { return {Kind::kTransport, status, 0, {}}; }
    static SessionEnd protocol(std::string why) { return {Kind::kProtocol, 0, 0, std::move(why)}; }
    static SessionEnd local(std::string why) { return {Kind::kLocal, 0, 0, std::move(why)}; }
    static SessionEnd interrupted(int signal) { return {Kind::kInterrupted, 0, signal, {}}; }
    static SessionEnd noCaller(std::string waited) {
        return {Kind::kNoCaller, 0, 0, std::move(waited)};
    }
};

int exitCode(const SessionEnd& end);

// The line a tool prints (without its "tool: " prefix and line end), e.g.
// "connection ended: TRANSP_ERROR_REFUSED (the partner's user refused the session)".
std::string describeEnd(const SessionEnd& end);

// "SIGINT", "SIGTERM", ... or "signal N".
std::string signalName(int signal);

}  // namespace zv::tools
