/*
 * Packs and unpacks the binary messages that pass between page, zvweb and console process. The
 * first byte of a message is its kind, numbers are big-endian, and a text runs to the end of the
 * message without a length of its own. The parsers check length and range before they fill in a
 * result, which counts only when they return true. The builders check nothing and rely on their
 * callers for valid values. No function keeps state, so they can be called in any order.
 */
#include "tools/zvweb/page_protocol.h"

#include <cstring>

namespace zv::zvweb {
namespace {

// High byte first: 0x01 0x2C gives 300. The caller makes sure that two bytes are there.
uint16_t readU16(const uint8_t* at) {
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

void appendU16(std::vector<uint8_t>* out, uint16_t value) {
    out->push_back(static_cast<uint8_t>(value >> 8));
    out->push_back(static_cast<uint8_t>(value & 0xFF));
}

// Needs four bytes at at, rows before columns: 00 18 00 50 is 24 rows and 80 columns. size is left
// unchanged when a side is out of range.
bool readSize(const uint8_t* at, WindowSize* size, std::string* why) {
    const uint16_t rows = readU16(at);
    const uint16_t columns = readU16(at + 2);
    if (rows == 0 || columns == 0 || rows > kMaxWindowSide || columns > kMaxWindowSide) {
        *why = "a window size of " + std::to_string(rows) + " rows and " + std::to_string(columns) +
               " columns is out of range (1 to " + std::to_string(kMaxWindowSide) + ")";
        return false;
    }
    size->rows = rows;
    size->columns = columns;
    return true;
}

// Lays out kind, head, text. The length of head therefore fixes where a parser finds the text:
// offset 3 for STATE with its two head bytes, offset 2 for END with one.
std::vector<uint8_t> withText(uint8_t kind, std::initializer_list<uint8_t> head,
                              const std::string& text) {
    std::vector<uint8_t> out;
    out.reserve(1 + head.size() + text.size());
    out.push_back(kind);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

}  // namespace

const char* outcomeName(Outcome outcome) {
    // There is no default case, so a compiler can warn about an outcome that was added without a
    // name. The return after the switch serves values outside the enumeration.
    switch (outcome) {
        case Outcome::kFinished:
            return "finished";
        case Outcome::kRefused:
            return "refused";
        case Outcome::kNoAnswer:
            return "no answer";
        case Outcome::kBusy:
            return "busy";
        case Outcome::kUnreachable:
            return "unreachable";
        case Outcome::kConnection:
            return "connection failed";
        case Outcome::kProtocol:
            return "protocol error";
        case Outcome::kLocalError:
            return "local error";
        case Outcome::kInterrupted:
            return "interrupted";
        case Outcome::kBadInput:
            return "bad input";
        case Outcome::kConsoleLost:
            return "console lost";
    }
    return "unknown";
}

bool parsePageMessage(const uint8_t* data, size_t length, bool binary, PageMessage* message,
                      std::string* why) {
    if (!binary) {
        *why = "a text message is not the console protocol (it speaks binary messages)";
        return false;
    }
    if (length == 0) {
        *why = "an empty message is not the console protocol";
        return false;
    }
    // Cannot wrap, since a length of 0 has been refused above.
    const size_t payload = length - 1;
    switch (data[0]) {
        case kPageKeys:
            if (payload == 0 || payload > kMaxKeysPerMessage) {
                *why = "a KEYS message carries 1 to " + std::to_string(kMaxKeysPerMessage) +
                       " bytes, not " + std::to_string(payload);
                return false;
            }
            message->kind = kPageKeys;
            // Points into data and copies nothing, so the keys are valid only as long as the
            // caller's buffer is.
            message->keys = data + 1;
            message->keyCount = payload;
            return true;
        case kPageResize:
            if (payload != 4) {
                *why = "a RESIZE message carries 4 bytes, not " + std::to_string(payload);
                return false;
            }
            // Set before the size is checked, so message may be partly filled in when the result
            // is false.
            message->kind = kPageResize;
            return readSize(data + 1, &message->size, why);
        case kPagePing:
            if (payload != kPingLength) {
                *why = "a PING message carries 8 bytes, not " + std::to_string(payload);
                return false;
            }
            message->kind = kPagePing;
            std::memcpy(message->ping, data + 1, kPingLength);
            return true;
        case kPageLeave:
            if (payload != 0) {
                *why = "a LEAVE message carries nothing";
                return false;
            }
            message->kind = kPageLeave;
            return true;
        default:
            *why = "a message of kind " + std::to_string(data[0]) + " is not the console protocol";
            return false;
    }
}

// Must match parseOpen: kind at 0, rows at 1, columns at 3, node name from 5 to the end.
std::vector<uint8_t> buildOpen(WindowSize size, const std::string& node) {
    std::vector<uint8_t> out;
    out.push_back(kChannelOpen);
    appendU16(&out, size.rows);
    appendU16(&out, size.columns);
    out.insert(out.end(), node.begin(), node.end());
    return out;
}

bool parseOpen(const uint8_t* data, size_t length, WindowSize* size, std::string* node,
               std::string* why) {
    // Five bytes are fixed, so 6 is the least length that leaves a node name of one character; an
    // empty name is refused here. What the name contains is not checked.
    if (length < 6 || data[0] != kChannelOpen) {
        *why = "the console process's first message is not OPEN";
        return false;
    }
    if (!readSize(data + 1, size, why)) {
        return false;
    }
    node->assign(reinterpret_cast<const char*>(data + 5), length - 5);
    return true;
}

std::vector<uint8_t> buildState(Phase phase, uint8_t seconds, const std::string& text) {
    return withText(kPageState, {static_cast<uint8_t>(phase), seconds}, text);
}

std::vector<uint8_t> buildEnd(Outcome outcome, const std::string& text) {
    return withText(kPageEnd, {static_cast<uint8_t>(outcome)}, text);
}

// Returns the ping's bytes unchanged, so the sender can match the answer to its question.
std::vector<uint8_t> buildPong(const uint8_t ping[kPingLength]) {
    std::vector<uint8_t> out(1 + kPingLength);
    out[0] = kPagePong;
    std::memcpy(out.data() + 1, ping, kPingLength);
    return out;
}

std::vector<uint8_t> buildScreen(const uint8_t* bytes, size_t length) {
    std::vector<uint8_t> out(1 + length);
    out[0] = kPageScreen;
    // bytes may be null when length is 0, and memcpy must not be given a null pointer even for no
    // bytes.
    if (length != 0) {
        std::memcpy(out.data() + 1, bytes, length);
    }
    return out;
}

bool parseConsoleReport(const uint8_t* data, size_t length, ConsoleReport* report) {
    if (length == 0) {
        return false;
    }
    switch (data[0]) {
        case kPageScreen:
            // Only the kind is reported. The screen bytes stay in data after the first byte, and
            // text keeps what it held before.
            report->kind = kPageScreen;
            return true;
        case kPageState:
            // The range is checked before the cast, so phase never holds a value outside kReaching
            // to kConnected. The seconds at data[2] must be present but are not reported.
            if (length < 3 || data[1] < static_cast<uint8_t>(Phase::kReaching) ||
                data[1] > static_cast<uint8_t>(Phase::kConnected)) {
                return false;
            }
            report->kind = kPageState;
            report->phase = static_cast<Phase>(data[1]);
            report->text.assign(reinterpret_cast<const char*>(data + 3), length - 3);
            return true;
        case kPageEnd:
            // Zero passes as an outcome, so only the upper end is tested. An outcome numbered
            // above kConsoleLost would be rejected until this bound is moved.
            if (length < 2 || data[1] > static_cast<uint8_t>(Outcome::kConsoleLost)) {
                return false;
            }
            report->kind = kPageEnd;
            report->outcome = static_cast<Outcome>(data[1]);
            report->text.assign(reinterpret_cast<const char*>(data + 2), length - 2);
            return true;
        default:
            return false;
    }
}

}  // namespace zv::zvweb
