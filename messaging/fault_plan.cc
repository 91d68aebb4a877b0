/*
 * Turns the fault text into a FaultPlan and then draws repeatable decisions from it.
 * parseFaultPlan splits the text into entries, checks each one and hands over the plan only when
 * all of them are good. FaultDice keeps one random state per sender name; next advances that state
 * under the lock by a fixed number of draws, so a sender's decisions depend on the seed, its name
 * and how many sends came before.
 */
#include "messaging/fault_plan.h"

#include "platform/number_text.h"

namespace zv::messaging {
namespace {

// parseFaultPlan's message for a bad delay repeats this number, so change both together.
constexpr uint32_t kMaxDelayMs = 60000;

// "1", "0", "0.05", "1.0": at most 1, no sign, no exponent.
bool parseProbability(std::string_view text, double* value) {
    size_t i = 0;
    double whole = 0;
    if (text.empty() || text[0] == '.') {
        return false;
    }
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        whole = whole * 10 + (text[i] - '0');
        // Checking after each digit refuses "2" or "10" at once and keeps a long run of digits
        // from growing the value. Leading zeros pass.
        if (whole > 1) {
            return false;
        }
    }
    double fraction = 0;
    if (i < text.size()) {
        // Also catches a sign, a letter or an exponent, since the digit loop stops at them. A
        // point needs a digit after it, so "1." is refused.
        if (text[i] != '.' || i + 1 == text.size()) {
            return false;
        }
        double scale = 0.1;
        for (++i; i < text.size(); ++i, scale /= 10) {
            if (text[i] < '0' || text[i] > '9') {
                return false;
            }
            // For "0.05" the digits add 0 * 0.1 and then 5 * 0.01.
            fraction += (text[i] - '0') * scale;
        }
    }
    if (whole + fraction > 1) {
        return false;
    }
    *value = whole + fraction;
    return true;
}

// Splits at the first dash: "20-50" gives 20 and 50. A single number is refused, so a fixed delay
// has to be written as "50-50".
bool parseDelay(std::string_view text, uint32_t* minMs, uint32_t* maxMs) {
    const size_t dash = text.find('-');
    uint32_t low = 0;
    uint32_t high = 0;
    if (dash == std::string_view::npos || !platform::parseUnsigned32(text.substr(0, dash), &low) ||
        !platform::parseUnsigned32(text.substr(dash + 1), &high) || low > high ||
        high > kMaxDelayMs) {
        return false;
    }
    *minMs = low;
    *maxMs = high;
    return true;
}

}  // namespace

bool parseFaultPlan(std::string_view text, FaultPlan* plan, std::string* why) {
    FaultPlan parsed;
    unsigned seen = 0;  // one bit per key
    const std::string_view keys[] = {"drop", "dup", "reorder", "delay", "seed"};
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view entry = text.substr(0, comma);
        // substr cuts to the end when there is no comma, and the empty rest then ends the loop. A
        // rest that is empty after a comma is an error, which is why the two cases are told apart
        // below.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (comma != std::string_view::npos && text.empty()) {
            *why = "a trailing comma";
            return false;
        }
        const size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            *why = "an entry without '='";
            return false;
        }
        const std::string_view key = entry.substr(0, equals);
        const std::string_view value = entry.substr(equals + 1);
        unsigned index = 0;
        while (index < 5 && keys[index] != key) {
            ++index;
        }
        if (index == 5) {
            *why = "an unknown key";
            return false;
        }
        // In "drop=0.1,drop=0.2" the first entry sets bit 0 and the second finds it set.
        if (seen & (1u << index)) {
            *why = "a key given twice";
            return false;
        }
        seen |= 1u << index;
        bool ok = false;
        switch (index) {
            case 0:
                ok = parseProbability(value, &parsed.drop);
                break;
            case 1:
                ok = parseProbability(value, &parsed.duplicate);
                break;
            case 2:
                ok = parseProbability(value, &parsed.reorder);
                break;
            case 3:
                ok = parseDelay(value, &parsed.delayMinMs, &parsed.delayMaxMs);
                break;
            case 4:
                ok = platform::parseUnsigned64(value, &parsed.seed);
                break;
        }
        if (!ok) {
            *why = index == 3   ? "a delay that is not MIN-MAX milliseconds up to 60000"
                   : index == 4 ? "a seed that is not a number"
                                : "a probability that is not a number from 0 to 1";
            return false;
        }
    }
    // Only an empty text gets here with no bit set, as each entry either sets one or returns.
    if (seen == 0) {
        *why = "no entries";
        return false;
    }
    *plan = parsed;
    return true;
}

FaultDice::FaultDice(const FaultPlan& plan) : plan_(plan) {}

uint64_t FaultDice::draw(uint64_t* state) {
    // splitmix64: small, fast and the same on every platform.
    uint64_t z = (*state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

double FaultDice::uniform(uint64_t* state) {
    // Dropping 11 bits leaves 53, which a double holds exactly, so the result runs from 0 up to
    // but not including 1. Compared with "<", a probability of 0 therefore never fires and 1
    // always does.
    return static_cast<double>(draw(state) >> 11) * 0x1.0p-53;
}

uint64_t FaultDice::streamSeed(uint64_t seed, std::string_view sender) {
    // FNV-1a of the name, then both words through splitmix64's finaliser, so
    // that names differing in one byte start far apart.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : sender) {
        hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
    }
    // draw advances the state it is given, so it works on a copy of the seed.
    uint64_t mixed = seed;
    const uint64_t first = draw(&mixed);
    uint64_t named = hash ^ first;
    return draw(&named);
}

FaultDecision FaultDice::next(std::string_view sender) {
    LockGuard hold(lock_);
    auto found = streams_.find(std::string(sender));
    if (found == streams_.end()) {
        if (streams_.size() >= kMaxStreams) {
            streams_.clear();
        }
        found = streams_.emplace(std::string(sender), streamSeed(plan_.seed, sender)).first;
    }
    uint64_t* state = &found->second;
    // Every decision takes the same four draws, so the stream stays aligned
    // with the sends whatever was decided before.
    FaultDecision decision;
    decision.drop = uniform(state) < plan_.drop;
    decision.duplicate = uniform(state) < plan_.duplicate;
    decision.reorder = uniform(state) < plan_.reorder;
    // Both ends count: 20-50 gives a span of 31 and delays from 20 to 50, and 0-0 gives a span of
    // 1 and no delay. Adding 1 in 64 bits cannot wrap to 0, which the modulo below could not take.
    const uint64_t span = static_cast<uint64_t>(plan_.delayMaxMs) - plan_.delayMinMs + 1;
    decision.delayMs = plan_.delayMinMs + static_cast<uint32_t>(draw(state) % span);
    // Cleared only after all the draws, so a dropped buffer uses up as much of the stream as any
    // other.
    if (decision.drop) {
        decision.duplicate = decision.reorder = false;
        decision.delayMs = 0;
    }
    return decision;
}

}  // namespace zv::messaging
