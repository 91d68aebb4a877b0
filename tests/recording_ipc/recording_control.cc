/*
 * Keeps the shared state by which a test steers and observes the recorder, all of it under one
 * mutex and one condition variable. Arrivals fill the counters, the item ranges and the map from
 * correlation id to sequence; that map is what later lets an outbound reply be matched against the
 * drop rules. Changes that can satisfy a wait notify all waiters, which then recheck their own
 * condition.
 */
#include "tests/recording_ipc/recording_control.h"

#include <chrono>
#include <cstdlib>

namespace zv::recording {
namespace {

bool parseNumber(const std::string& text, uint32_t* value) {
    // Ten digits are enough for UINT32_MAX, and the cap keeps the 64-bit sum from overflowing
    // before the range check.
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

std::chrono::steady_clock::time_point deadlineAfter(uint32_t timeoutMs) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

bool parseDropRules(const std::string& text, std::vector<DropRule>* rules, std::string* why) {
    std::vector<DropRule> parsed;
    size_t start = 0;
    // The comparison includes the end of the text, so empty input and a trailing comma each give
    // one empty entry, which parseNumber refuses.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string entry =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        DropRule rule;
        const size_t times = entry.find('x');
        // Without an 'x' the count keeps its default of 0, meaning every reply: "2x3,5" gives {2,
        // 3} and {5, 0}.
        const bool ok = times == std::string::npos
                            ? parseNumber(entry, &rule.sequence)
                            : parseNumber(entry.substr(0, times), &rule.sequence) &&
                                  parseNumber(entry.substr(times + 1), &rule.count) &&
                                  rule.count > 0;
        if (!ok) {
            *why = "malformed entry \"" + entry + "\" (expected SEQ or SEQxCOUNT)";
            return false;
        }
        // Entries gather in a local list, so the caller's rules stay untouched when a later entry
        // is malformed.
        parsed.push_back(rule);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    *rules = std::move(parsed);
    return true;
}

RecordingControl& RecordingControl::instance() {
    // Never destroyed: node threads may still call in while the process exits.
    static RecordingControl* control = new RecordingControl();
    return *control;
}

void RecordingControl::setDropRules(std::vector<DropRule> rules) {
    std::lock_guard<std::mutex> hold(mutex_);
    rules_ = std::move(rules);
}

void RecordingControl::noteArrival(const BufferSummary& summary) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Malformed buffers are counted under 0xFFFF, apart from the kinds that well-formed ones
    // carry.
    const uint16_t kind = summary.wellFormed ? summary.kind : 0xFFFF;
    ++arrived_[kind];
    ++arrivedByValue_[{kind, summary.sequenceOrStatus}];
    if (summary.wellFormed && summary.kind == kKindRequest) {
        requestSequence_[summary.correlationId] = summary.sequenceOrStatus;
        if (!summary.items.empty()) {
            const uint32_t first = summary.sequenceOrStatus;
            // The range is inclusive and its end may wrap below its start; waitItemArrived allows
            // for that. A request without items is skipped, since the minus one would make it
            // cover every number.
            itemRanges_.emplace_back(first,
                                     first + static_cast<uint32_t>(summary.items.size()) - 1);
        }
    }
    changed_.notify_all();
}

void RecordingControl::noteDelivered(uint16_t kind) {
    std::lock_guard<std::mutex> hold(mutex_);
    ++delivered_[kind];
    changed_.notify_all();
}

bool RecordingControl::shouldDrop(const BufferSummary& summary) {
    if (!summary.wellFormed || summary.kind != kKindReply) {
        return false;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    const auto request = requestSequence_.find(summary.correlationId);
    // A reply to a request that was never noted cannot be tied to a sequence, so it is let
    // through.
    if (request == requestSequence_.end()) {
        return false;
    }
    for (const DropRule& rule : rules_) {
        if (rule.sequence != request->second) {
            continue;
        }
        // The tally belongs to the sequence, not to the rule, and setDropRules does not reset it.
        // Rules "7x1,7x2" therefore lose two replies in all, not three.
        uint32_t& lost = dropped_[rule.sequence];
        if (rule.count == 0 || lost < rule.count) {
            ++lost;
            return true;
        }
    }
    return false;
}

void RecordingControl::setHoldReplies(bool hold) {
    std::lock_guard<std::mutex> guard(mutex_);
    holdReplies_ = hold;
    changed_.notify_all();
}

void RecordingControl::waitWhileHeld(uint16_t kind) {
    if (kind != kKindReply) {
        return;
    }
    std::unique_lock<std::mutex> guard(mutex_);
    // This wait has no time limit; it ends only when setHoldReplies(false) is called. The mutex is
    // released meanwhile, so other threads can still note arrivals.
    changed_.wait(guard, [this] { return !holdReplies_; });
}

bool RecordingControl::waitArrived(uint16_t kind, bool matchValue, uint32_t value, uint32_t count,
                                   uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_until(guard, deadlineAfter(timeoutMs), [&] {
        if (!matchValue) {
            return arrived_[kind] >= count;
        }
        return arrivedByValue_[{kind, value}] >= count;
    });
}

bool RecordingControl::waitItemArrived(uint32_t number, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_until(guard, deadlineAfter(timeoutMs), [&] {
        for (const auto& range : itemRanges_) {
            // Unsigned distance from the start makes this right across the wrap. For the range
            // 0xFFFFFFFE to 1 the width is 3: number 0 lies at distance 2 and is inside, number 2
            // at distance 4 is not.
            if (number - range.first <= range.second - range.first) {
                return true;
            }
        }
        return false;
    });
}

bool RecordingControl::waitDelivered(uint16_t kind, uint32_t count, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_until(guard, deadlineAfter(timeoutMs),
                               [&] { return delivered_[kind] >= count; });
}

}  // namespace zv::recording
