/*
 * Carries out parsed steps against the loaded transport and judges each by its outcome. run hands
 * the steps to runStep, which makes the short calls itself and passes the longer ones to a helper.
 * Transport calls end in finishCall, which compares the status with the one the step expects,
 * while other failures go through fail. Two things last from step to step: the function table,
 * which an unload step empties, and the receivers that a traffic step leaves blocked until a close
 * step joins them.
 */
#include "tests/host/host_runner.h"

#include <algorithm>
#include <vector>

#include "kadzv32.h"
#include "tests/host/host_clock.h"
#include "tests/host/host_control.h"
#include "tests/host/host_output.h"
#include "tests/host/recorder_access.h"

namespace zv::testhost {
namespace {

const char* kindWord(Step::Kind kind) {
    // There is no default label, so a compiler that checks switches over enums can point out a
    // kind added later without a word here.
    switch (kind) {
        case Step::Kind::kOpen:
            return "open";
        case Step::Kind::kSend:
            return "send";
        case Step::Kind::kReceive:
            return "recv";
        case Step::Kind::kTake:
            return "take";
        case Step::Kind::kInfo:
            return "info";
        case Step::Kind::kClose:
            return "close";
        case Step::Kind::kUnload:
            return "unload";
        case Step::Kind::kWait:
            return "wait";
        case Step::Kind::kAdvance:
            return "advance";
        case Step::Kind::kHold:
            return "hold";
        case Step::Kind::kRelease:
            return "release";
        case Step::Kind::kArrived:
            return "arrived";
        case Step::Kind::kItem:
            return "item";
        case Step::Kind::kDelivered:
            return "delivered";
        case Step::Kind::kTraffic:
            return "traffic";
        case Step::Kind::kStress:
            return "stress";
    }
    return "?";
}

std::string statusWords(int32_t status) {
    return std::string(" status=") + statusName(status) + " code=" + std::to_string(status);
}

// A text as one word: bytes outside printable ASCII, space and '%' as %XX.
std::string word(const std::string& text) {
    // Output fields are separated by spaces, so a space inside a text must not survive. '%' is
    // escaped too, which keeps the result reversible: "a b%" becomes "a%20b%25".
    std::string out;
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F || c == '%') {
            static const char kDigits[] = "0123456789ABCDEF";
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The quotes tell a null pointer (null) from the empty text ("") and from a name that is itself
// spelled null ("null").
std::string describeName(const std::optional<std::string>& name) {
    return name ? "\"" + word(*name) + "\"" : "null";
}

// Returns false so that a caller can report and leave in one statement. Only the reason is
// escaped; head must already be in its output form.
bool fail(const std::string& head, const std::string& reason) {
    printLine(head + " result=fail reason=" + word(reason));
    return false;
}

}  // namespace

// Keeps a reference to options, which must therefore outlive the runner. The table is a copy, so
// an unload step clears the runner's pointers and not the caller's.
HostRunner::HostRunner(const HostOptions& options, TransportApi api)
    : options_(options), api_(api) {}

bool HostRunner::run(size_t* failedStep) {
    for (size_t i = 0; i < options_.steps.size(); ++i) {
        if (!runStep(i + 1, options_.steps[i])) {
            *failedStep = i + 1;
            return false;
        }
    }
    return true;
}

// An error status is a success when the step asked for it. With TRANSP_ERROR_CLOSED expected, a
// call that returns TRANSP_OK fails with reason=expected-TRANSP_ERROR_CLOSED.
bool HostRunner::finishCall(const std::string& head, const std::string& details, int32_t status,
                            const Step& step) {
    const std::string line = head + details + statusWords(status);
    if (status != step.expect) {
        printLine(line + " result=fail reason=expected-" + statusName(step.expect));
        return false;
    }
    printLine(line + " result=ok");
    return true;
}

bool HostRunner::runStep(size_t number, const Step& step) {
    const std::string head = "step=" + std::to_string(number) + " " + kindWord(step.kind);
    // unloadTransport leaves open null, which is what marks the library as gone. Only wait and
    // advance can still run then; recorder steps and a second unload are refused like the
    // transport calls.
    if (api_.open == nullptr && step.kind != Step::Kind::kWait &&
        step.kind != Step::Kind::kAdvance) {
        return fail(head, "the library is unloaded");
    }
    switch (step.kind) {
        case Step::Kind::kOpen: {
            const int32_t status =
                api_.open(step.localName ? step.localName->c_str() : nullptr,
                          step.destinationName ? step.destinationName->c_str() : nullptr, 0);
            return finishCall(head,
                              " local=" + describeName(step.localName) +
                                  " dest=" + describeName(step.destinationName),
                              status, step);
        }
        case Step::Kind::kSend:
            return runSend(head, step);
        case Step::Kind::kReceive:
            return runReceive(head, step);
        case Step::Kind::kTake:
            return runTake(head, step);
        case Step::Kind::kInfo: {
            // The fill contains no zero byte, so a terminator found below was written by the call.
            // remote starts at -1 in the same spirit: that value in the output means that the call
            // left it alone.
            std::vector<char> text(1024 + 16, '\x5A');
            int32_t remote = -1;
            const int32_t status = api_.connectionInfo(text.data(), &remote);
            const auto end = std::find(text.begin(), text.begin() + 1024, '\0');
            // Tested before the status, so a call that writes no text fails the step even if it
            // returned the expected status.
            if (end == text.begin() + 1024) {
                return fail(head, "the text is not terminated within 1024 bytes");
            }
            return finishCall(head,
                              " text=\"" + word(std::string(text.begin(), end)) +
                                  "\" remote=" + std::to_string(remote),
                              status, step);
        }
        case Step::Kind::kClose: {
            const int32_t status = api_.close();
            std::string reason;
            // The join has to follow the close, because the blocked threads sit in ZVReceive until
            // the connection is closed. A failed join is reported in place of the status
            // comparison.
            if (!blocked_.empty() && !blocked_.join(&reason)) {
                return fail(head + statusWords(status), reason);
            }
            return finishCall(head, "", status, step);
        }
        case Step::Kind::kUnload:
            unloadTransport(&api_);
            printLine(head + " result=ok");
            return true;
        case Step::Kind::kWait:
            // Printed before blocking, so that a test can read this line and know that its "go" is
            // now awaited. A successful wait prints nothing more.
            printLine(head);
            if (!waitForGo()) {
                return fail(head, "standard input ended");
            }
            return true;
        case Step::Kind::kAdvance:
            advanceClock(step.milliseconds);
            printLine(head + " ms=" + std::to_string(step.milliseconds) + " result=ok");
            return true;
        case Step::Kind::kHold:
        case Step::Kind::kRelease:
        case Step::Kind::kArrived:
        case Step::Kind::kItem:
        case Step::Kind::kDelivered:
            return runRecorder(head, step);
        case Step::Kind::kTraffic:
        case Step::Kind::kStress: {
            // Both kinds are judged by the outcome alone; step.expect is not consulted here.
            const TrafficOutcome outcome = step.kind == Step::Kind::kTraffic
                                               ? runTraffic(api_, step.traffic)
                                               : runStress(api_, step.traffic);
            const std::string line = head + " sent=" + std::to_string(outcome.sent) +
                                     " received=" + std::to_string(outcome.received) +
                                     " keepalives=" + std::to_string(outcome.keepAlives) + " " +
                                     outcome.statuses;
            if (!outcome.ok) {
                return fail(line, outcome.reason);
            }
            // The extra receivers start only after the traffic has succeeded, so they cannot take
            // packets meant for its own receivers. They start before the result line is printed,
            // and blocked_ keeps them for the close step.
            if (step.kind == Step::Kind::kTraffic && step.traffic.blockedReceivers > 0) {
                blocked_.start(api_, step.traffic.blockedReceivers, step.traffic.maxLength);
            }
            printLine(line + " result=ok");
            return true;
        }
    }
    return fail(head, "unknown step");
}

bool HostRunner::runSend(const std::string& head, const Step& step) {
    PacketGenerator generator(step.packets);
    std::vector<uint8_t> packet;
    uint32_t sent = 0;
    int32_t status = 0;
    for (uint32_t i = 0; i < step.packets.count; ++i) {
        generator.next(&packet);
        // An empty packet still comes with a valid pointer, as from a real host.
        static const uint8_t kNothing = 0;
        // The loop ends at the first status other than 0, and that status is the one judged. If
        // the third of five packets is refused, the line reads count=5 sent=2 with the third
        // call's status, and the step passes if that status was expected.
        status = api_.send(packet.empty() ? &kNothing : packet.data(),
                           static_cast<uint32_t>(packet.size()));
        if (status != 0) {
            break;
        }
        ++sent;
    }
    return finishCall(
        head, " count=" + std::to_string(step.packets.count) + " sent=" + std::to_string(sent),
        status, step);
}

bool HostRunner::runReceive(const std::string& head, const Step& step) {
    PacketGenerator generator(step.packets);
    std::vector<uint8_t> expected;
    std::vector<uint8_t> buffer;
    uint32_t received = 0;
    uint32_t keepAlives = 0;
    int32_t status = 0;
    // Captures by reference, so each call reports the counters as they stand at that moment.
    auto details = [&] {
        return " count=" + std::to_string(step.packets.count) +
               " received=" + std::to_string(received) +
               " keepalives=" + std::to_string(keepAlives);
    };
    for (uint32_t i = 0; i < step.packets.count && status == 0; ++i) {
        generator.next(&expected);
        const uint32_t length = static_cast<uint32_t>(expected.size());
        // Without a given capacity the room is exactly the packet's length, so a longer packet
        // cannot be taken whole.
        const uint32_t capacity = step.capacity.value_or(length);
        // The filler differs from the packet's last byte, so a shorter packet
        // never passes for the expected one.
        const uint8_t filler = expected.empty() ? 0xA5 : static_cast<uint8_t>(~expected.back());
        // One turn per receive call. A skipped keep-alive goes round again for the same expected
        // packet, so it does not use up one of the series.
        for (;;) {
            // Refilled before each call, since the checks below rely on untouched bytes holding
            // the filler. The 16 bytes past the room make a write beyond the capacity show up as a
            // mismatch.
            buffer.assign(std::max(capacity, length) + 16, filler);
            status = api_.receive(buffer.data(), capacity);
            // A keep-alive has two bytes, so only a room of 0 or 1 can be too small for it. With
            // more room this status goes to the ordinary check below.
            if (status == TRANSP_ERROR_BUFFER && options_.skipKeepAlives && capacity < 2) {
                // Perhaps a keep-alive, too long for this room: take it with room for 2.
                std::vector<uint8_t> small(2 + 16, filler);
                if (api_.receive(small.data(), 2) == 0 && small[0] == 0 && small[1] == 0) {
                    ++keepAlives;
                    continue;
                }
                return fail(head + details() + statusWords(status),
                            "packet " + std::to_string(i) + " is longer than expected");
            }
            if (status != 0) {
                break;
            }
            // The whole buffer is compared, not just the packet: the expected bytes first, then
            // nothing but filler. The receive call reports no length, so this is how a packet that
            // is too long is noticed.
            const bool matches = std::equal(expected.begin(), expected.end(), buffer.begin()) &&
                                 std::all_of(buffer.begin() + length, buffer.end(),
                                             [filler](uint8_t b) { return b == filler; });
            if (matches) {
                ++received;
                break;
            }
            // Reached only after the match has failed, so a series that really contains the packet
            // 00 00 has it counted as received and not as a keep-alive.
            const bool keepAlive = capacity >= 2 && buffer[0] == 0 && buffer[1] == 0 &&
                                   std::all_of(buffer.begin() + 2, buffer.end(),
                                               [filler](uint8_t b) { return b == filler; });
            if (keepAlive && options_.skipKeepAlives) {
                ++keepAlives;
                continue;
            }
            size_t at = 0;
            // If all expected bytes agree and the packet is merely too long, at stops at the
            // expected length.
            while (at < buffer.size() && at < expected.size() && buffer[at] == expected[at]) {
                ++at;
            }
            // Shows up to 8 agreeing bytes before the difference, in a window of 24. For a
            // difference at byte 20 the window begins at byte 12; for one at byte 3 it begins at
            // 0.
            const size_t from = at >= 8 ? at - 8 : 0;
            return fail(head + details() + statusWords(status),
                        "packet " + std::to_string(i) + " differs at byte " + std::to_string(at) +
                            " expected " +
                            hexOf(expected.data() + std::min(from, expected.size()),
                                  expected.size() - std::min(from, expected.size()), 24) +
                            " got " + hexOf(buffer.data() + from, buffer.size() - from, 24));
        }
    }
    return finishCall(head, details(), status, step);
}

bool HostRunner::runTake(const std::string& head, const Step& step) {
    // parseStep accepts a take only with a number for its room, so the optional holds a value
    // here.
    const uint32_t capacity = *step.capacity;
    std::vector<uint8_t> buffer;
    int32_t status = 0;
    for (uint32_t i = 0; i < step.count; ++i) {
        buffer.assign(capacity + 16, 0xA5);
        status = api_.receive(buffer.data(), capacity);
        size_t end = buffer.size();
        // No length comes back from the call, so the end of the data is found by stripping filler
        // from the back. An untouched buffer strips down to 0 and prints an empty data field.
        while (end > 0 && buffer[end - 1] == 0xA5) {
            --end;
        }
        // Not a "step=" line: the step's own line comes after the calls.
        printLine("data " + head.substr(0, head.find(' ')) + " call=" + std::to_string(i + 1) +
                  statusWords(status) + " data=" + hexOf(buffer.data(), end, 256));
        // The data line is printed first, so the failing call has one too; the calls left over are
        // not made.
        if (status != 0) {
            break;
        }
    }
    return finishCall(head, " count=" + std::to_string(step.count), status, step);
}

bool HostRunner::runRecorder(const std::string& head, const Step& step) {
    RecorderControls controls;
    std::string error;
    if (!recorderControls(&controls, &error)) {
        return fail(head, error);
    }
    const uint32_t bound = options_.boundMs;
    // A result of 0 from a control means failure. Starting at 1 lets a kind without a control of
    // its own pass.
    int32_t held = 1;
    switch (step.kind) {
        case Step::Kind::kHold:
            held = controls.holdReplies(1);
            break;
        case Step::Kind::kRelease:
            held = controls.holdReplies(0);
            break;
        case Step::Kind::kArrived:
            // When no value was given, the second argument is 0 and step.value is still its
            // default 0.
            held = controls.waitArrived(step.messageKind, step.matchValue ? 1 : 0, step.value,
                                        step.count, bound);
            break;
        case Step::Kind::kItem:
            held = controls.waitItemArrived(step.value, bound);
            break;
        case Step::Kind::kDelivered:
            held = controls.waitDelivered(step.messageKind, step.count, bound);
            break;
        default:
            break;
    }
    if (held == 0) {
        return fail(head, "not reached within " + std::to_string(bound) + " ms");
    }
    printLine(head + " result=ok");
    return true;
}

}  // namespace zv::testhost
