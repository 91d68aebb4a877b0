// The host's command line: options and the steps it runs, one word each, in
// order. Words that begin with "/" or "-" are not the host's: they are left to
// the transport, which reads the process's command line for its own options
// (/N:, /L:, /S: of the remote form). Every other word is KEY or KEY=VALUE:
//
// Options (anywhere):
//   lib=PATH             the transport library (default: ZV_TEST_LIB_DIR)
//   clock=real|virtual   the tick source (host_clock.h); default real
//   keepalive=skip       recv steps pass over keep-alive packets (00 00)
//   bound=MS             how long a recorder wait may take before the step
//                        fails (default 60000); it only keeps a broken test
//                        from hanging
// Steps (a transport call's step may end in !STATUS, the status it must
// return, by name or number; without it TRANSP_OK is expected):
//   open=LOCAL,DEST      ZVOpen(LOCAL, DEST, 0); "~" stands for a null
//                        pointer, nothing for the empty text
//   send=SERIES            ZVSend of every packet of SERIES (packet_series.h),
//                        stopping at the first status other than TRANSP_OK
//   recv=SERIES[@CAP]      ZVReceive of each packet of SERIES, checked byte for
//                        byte, with room for exactly that packet (or CAP)
//   take=CAP[*COUNT]     ZVReceive with room for CAP bytes; prints a line
//                        "data step=N call=K status=... data=HEX" per call,
//                        HEX up to the last byte that differs from the
//                        buffer's filler A5
//   info                 ZVGetConnectionInfo; prints text and flag
//   close                ZVClose; then joins the threads a traffic step left
//                        waiting in ZVReceive, each of which must have
//                        returned TRANSP_ERROR_CLOSED
//   unload               dlclose of the library
//   wait                 prints "step=N wait" and waits for a "go" line
//   advance=MS           advances the host clock
//   hold / release       recorder: hold inbound replies, or let them go
//   arrived=KIND[:VALUE][*COUNT]  recorder: wait until COUNT (default 1)
//                        buffers of KIND (request, reply, echo-request,
//                        echo-reply or a number), with sequenceOrStatus
//                        VALUE if given, have arrived
//   item=N               recorder: wait until a request carrying item N arrived
//   delivered=KIND*COUNT recorder: wait until COUNT callbacks for KIND returned
//   traffic=S:N:R:T:MAX[:B]  S threads each send N tagged packets (up to MAX
//                        bytes) while R threads receive T tagged packets in
//                        all; then B threads stay waiting in ZVReceive for
//                        the close step
//   stress=S:R:K:MAX     S senders and R receivers run until their calls
//                        fail; another thread calls ZVClose once K packets
//                        arrived and a send was taken (or the senders or
//                        the receivers ended); every thread must
//                        end with TRANSP_OK, TRANSP_ERROR_CLOSED or
//                        TRANSP_ERROR_DELIVERY; the line ends with
//                        "taken=N0,N1,...": sender t's packets 0 to Nt-1
//                        were taken (TRANSP_OK)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/host_clock.h"
#include "tests/host/packet_series.h"

namespace zv::testhost {

struct TrafficPlan {
    uint32_t senders = 0;
    uint32_t packetsPerSender = 0;  // traffic only
    uint32_t receivers = 0;
    uint32_t packetsToReceive = 0;  // traffic: in all; stress: before the close
    uint32_t maxLength = 0;
    uint32_t blockedReceivers = 0;  // traffic only
};

struct Step {
    enum class Kind {
        kOpen,
        kSend,
        kReceive,
        kTake,
        kInfo,
        kClose,
        kUnload,
        kWait,
        kAdvance,
        kHold,
        kRelease,
        kArrived,
        kItem,
        kDelivered,
        kTraffic,
        kStress,
    };
    Kind kind = Kind::kInfo;
    std::string word;  // as given, for the output
    std::optional<std::string> localName;
    std::optional<std::string> destinationName;
    PacketSeries packets;
    std::optional<uint32_t> capacity;
    uint32_t count = 1;
    uint32_t milliseconds = 0;
    uint32_t messageKind = 0;
    bool matchValue = false;
    uint32_t value = 0;
    TrafficPlan traffic;
    int32_t expect = 0;  // the status the transport call must return
};

struct HostOptions {
    std::string libraryPath;
    ClockMode clock = ClockMode::kReal;
    bool skipKeepAlives = false;
    uint32_t boundMs = 60000;
    std::vector<Step> steps;
};

// Parses the words after the program name. False, with *why naming the bad
// word, for anything the host does not understand.
bool parseHostArguments(const std::vector<std::string>& words, HostOptions* options,
                        std::string* why);

}  // namespace zv::testhost
