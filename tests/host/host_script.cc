/*
 * Turns the words of the command line into options and a list of steps. parseHostArguments cuts an
 * expected status off the end of a word, splits the rest at its first '=', and tries the options
 * before it hands key and value to parseStep. The small parsers below it accept plain decimal
 * numbers only and report failure by returning false. Results are collected in a local object, so
 * the caller's options change only when all words were understood.
 */
#include "tests/host/host_script.h"

#include "tests/host/host_library.h"
#include "tests/host/word_split.h"

namespace zv::testhost {
namespace {

bool parseNumber(const std::string& text, uint32_t* value) {
    // UINT32_MAX, 4294967295, has ten digits. The limit keeps the sum far inside 64 bits, so it
    // cannot wrap before the range test, which then refuses 4294967296. Signs and spaces fail as
    // non-digits.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    if (number > UINT32_MAX) {
        return false;
    }
    *value = static_cast<uint32_t>(number);
    return true;
}

// A kind may also be given as a number up to 65535, so "reply" and "1" mean the same. On failure
// *kind may already have been overwritten.
bool parseKind(const std::string& text, uint32_t* kind) {
    if (text == "request")
        *kind = 0;
    else if (text == "reply")
        *kind = 1;
    else if (text == "echo-request")
        *kind = 2;
    else if (text == "echo-reply")
        *kind = 3;
    else
        return parseNumber(text, kind) && *kind <= 0xFFFF;
    return true;
}

// Keeps the null pointer apart from the empty text, which stays an empty string.
std::optional<std::string> nameOrNull(const std::string& text) {
    if (text == "~") {
        return std::nullopt;
    }
    return text;
}

bool parseNumbers(const std::string& text, size_t least, size_t most,
                  std::vector<uint32_t>* numbers) {
    const std::vector<std::string> parts = split(text, ':');
    if (parts.size() < least || parts.size() > most) {
        return false;
    }
    numbers->clear();
    for (const std::string& part : parts) {
        uint32_t number = 0;
        if (!parseNumber(part, &number)) {
            return false;
        }
        numbers->push_back(number);
    }
    return true;
}

// Returns false for a word it cannot use, with *why set at most by the packet series parser; the
// caller supplies a general message if it is empty. The step may be half filled by then and must
// be dropped.
bool parseStep(const std::string& key, const std::string& value, bool hasValue, Step* step,
               std::string* why) {
    using Kind = Step::Kind;
    if (key == "open" && hasValue) {
        const std::vector<std::string> names = split(value, ',');
        if (names.size() != 2) {
            return false;
        }
        step->kind = Kind::kOpen;
        step->localName = nameOrNull(names[0]);
        step->destinationName = nameOrNull(names[1]);
        return true;
    }
    if ((key == "send" || key == "recv") && hasValue) {
        std::string series = value;
        if (key == "recv") {
            // Without '@' the capacity stays unset, and runReceive then uses each packet's own
            // length.
            const size_t at = value.rfind('@');
            if (at != std::string::npos) {
                uint32_t capacity = 0;
                if (!parseNumber(value.substr(at + 1), &capacity)) {
                    return false;
                }
                step->capacity = capacity;
                series = value.substr(0, at);
            }
        }
        step->kind = key == "send" ? Kind::kSend : Kind::kReceive;
        return parsePacketSeries(series, &step->packets, why);
    }
    if (key == "take" && hasValue) {
        step->kind = Kind::kTake;
        const std::vector<std::string> parts = split(value, '*');
        uint32_t capacity = 0;
        // take=64*3 gives capacity 64 and count 3; take=64 keeps the default count of 1. A count
        // of 0 is refused because the step would then succeed without making a call. A capacity of
        // 0 is allowed.
        if (parts.size() > 2 || !parseNumber(parts[0], &capacity) ||
            (parts.size() == 2 && (!parseNumber(parts[1], &step->count) || step->count == 0))) {
            return false;
        }
        step->capacity = capacity;
        return true;
    }
    if (key == "advance" && hasValue) {
        step->kind = Kind::kAdvance;
        return parseNumber(value, &step->milliseconds);
    }
    if (key == "arrived" && hasValue) {
        step->kind = Kind::kArrived;
        const std::vector<std::string> parts = split(value, '*');
        if (parts.size() > 2 ||
            (parts.size() == 2 && (!parseNumber(parts[1], &step->count) || step->count == 0))) {
            return false;
        }
        // arrived=reply:5*2 has been cut at '*' first, which leaves "reply:5" here and a count of
        // 2. This second cut gives kind 1 and value 5.
        const std::vector<std::string> kindAndValue = split(parts[0], ':');
        if (kindAndValue.size() > 2 || !parseKind(kindAndValue[0], &step->messageKind)) {
            return false;
        }
        // Needed because value 0 can be asked for, so a zero in step->value cannot mean that none
        // was given.
        step->matchValue = kindAndValue.size() == 2;
        return !step->matchValue || parseNumber(kindAndValue[1], &step->value);
    }
    if (key == "item" && hasValue) {
        step->kind = Kind::kItem;
        return parseNumber(value, &step->value);
    }
    if (key == "delivered" && hasValue) {
        step->kind = Kind::kDelivered;
        const std::vector<std::string> parts = split(value, '*');
        // The count is required here, whereas arrived falls back to 1.
        return parts.size() == 2 && parseKind(parts[0], &step->messageKind) &&
               parseNumber(parts[1], &step->count) && step->count > 0;
    }
    if (key == "traffic" && hasValue) {
        std::vector<uint32_t> n;
        if (!parseNumbers(value, 5, 6, &n) || n[4] < 20) {
            return false;
        }
        step->kind = Kind::kTraffic;
        // Filled by position, so the order of TrafficPlan's fields matters. traffic=2:100:3:200:64
        // means 2 senders of 100 packets each, 3 receivers taking 200 in all, at most 64 bytes,
        // and no blocked receivers.
        step->traffic = TrafficPlan{n[0], n[1], n[2], n[3], n[4], n.size() == 6 ? n[5] : 0};
        return true;
    }
    if (key == "stress" && hasValue) {
        std::vector<uint32_t> n;
        if (!parseNumbers(value, 4, 4, &n) || n[3] < 20) {
            return false;
        }
        step->kind = Kind::kStress;
        // The two zeros are the fields that only traffic uses. stress=2:3:50:64 gives 2 senders, 3
        // receivers, 50 packets before the close and at most 64 bytes.
        step->traffic = TrafficPlan{n[0], 0, n[1], n[2], n[3], 0};
        return true;
    }
    // The keys that take a value have all been handled, so this refuses an unknown key as well as
    // a value on a plain step, such as close=1.
    if (hasValue) {
        return false;
    }
    if (key == "info")
        step->kind = Kind::kInfo;
    else if (key == "close")
        step->kind = Kind::kClose;
    else if (key == "unload")
        step->kind = Kind::kUnload;
    else if (key == "wait")
        step->kind = Kind::kWait;
    else if (key == "hold")
        step->kind = Kind::kHold;
    else if (key == "release")
        step->kind = Kind::kRelease;
    else
        return false;
    return true;
}

}  // namespace

bool parseHostArguments(const std::vector<std::string>& words, HostOptions* options,
                        std::string* why) {
    HostOptions parsed;
    for (const std::string& word : words) {
        if (word.empty() || word[0] == '/' || word[0] == '-') {
            continue;  // the transport's own options
        }
        std::string text = word;
        int32_t expect = 0;
        // Cut off before the key is looked at, so whatever follows the last '!' must be a status,
        // in option words too.
        const size_t bang = text.rfind('!');
        if (bang != std::string::npos) {
            if (!parseStatus(text.substr(bang + 1), &expect)) {
                *why = "bad expected status in \"" + word + "\"";
                return false;
            }
            text = text.substr(0, bang);
        }
        // Only the first '=' separates, so a value may contain more of them. Without one, find
        // returns npos and the whole text becomes the key.
        const size_t equals = text.find('=');
        const std::string key = text.substr(0, equals);
        const bool hasValue = equals != std::string::npos;
        const std::string value = hasValue ? text.substr(equals + 1) : std::string();
        if (key == "lib" && hasValue) {
            parsed.libraryPath = value;
            continue;
        }
        // Another value, as in clock=fast, is not caught here; it falls through to parseStep,
        // which refuses it as a bad word. The same holds for keepalive.
        if (key == "clock" && (value == "real" || value == "virtual")) {
            parsed.clock = value == "virtual" ? ClockMode::kVirtual : ClockMode::kReal;
            continue;
        }
        if (key == "keepalive" && value == "skip") {
            parsed.skipKeepAlives = true;
            continue;
        }
        if (key == "bound" && hasValue) {
            if (!parseNumber(value, &parsed.boundMs)) {
                *why = "bad bound \"" + word + "\"";
                return false;
            }
            continue;
        }
        Step step;
        step.word = word;
        step.expect = expect;
        std::string detail;
        if (!parseStep(key, value, hasValue, &step, &detail)) {
            *why = detail.empty() ? "bad word \"" + word + "\"" : detail;
            return false;
        }
        parsed.steps.push_back(std::move(step));
    }
    // Decided after the loop because lib= may stand anywhere among the words. An empty lib= also
    // ends up with the default.
    if (parsed.libraryPath.empty()) {
        parsed.libraryPath = defaultTransportPath();
    }
    *options = std::move(parsed);
    return true;
}

}  // namespace zv::testhost
