// The recorder's test controls, shared by every node of the process: the
// replies it is told to lose, the hold on inbound replies, and the counts of
// what arrived and what was delivered, which a host waits on.
//
// Thread-safety: every member function may be called from any thread. The
// node threads call the note*/hold functions from inside their callbacks; a
// host thread calls the waits and setHoldReplies.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/recording_ipc/record_format.h"

namespace zv::recording {

// One entry of ZV_RECORD_DROP_REPLIES: lose the first `count` replies this
// process sends to requests numbered `sequence` (count 0: every one).
struct DropRule {
    uint32_t sequence = 0;
    uint32_t count = 0;
};

// Parses "SEQ[xCOUNT],SEQ[xCOUNT],..." (decimal). False, with *why set, for a
// malformed list; the rules are then not used at all.
bool parseDropRules(const std::string& text, std::vector<DropRule>* rules, std::string* why);

class RecordingControl {
  public:
    static RecordingControl& instance();

    void setDropRules(std::vector<DropRule> rules);

    // An inbound buffer reached a node callback (before it is handed on).
    void noteArrival(const BufferSummary& summary);
    // The callback for an inbound buffer of that kind has returned.
    void noteDelivered(uint16_t kind);
    // True when this outbound buffer is to be lost (and counts it as lost).
    bool shouldDrop(const BufferSummary& summary);

    // While the hold is on, an inbound reply waits here (on its node's
    // thread) before it is handed on.
    void setHoldReplies(bool hold);
    void waitWhileHeld(uint16_t kind);

    // Each waits until its condition holds or timeoutMs passes (the bound that
    // keeps a broken test from hanging); true when the condition holds.
    // Inbound buffers of `kind` whose sequenceOrStatus is `value` (any value
    // when matchValue is false) have arrived at least `count` times:
    bool waitArrived(uint16_t kind, bool matchValue, uint32_t value, uint32_t count,
                     uint32_t timeoutMs);
    // An inbound request carrying the item numbered `number` has arrived:
    bool waitItemArrived(uint32_t number, uint32_t timeoutMs);
    // At least `count` callbacks for inbound buffers of `kind` have returned:
    bool waitDelivered(uint16_t kind, uint32_t count, uint32_t timeoutMs);

  private:
    RecordingControl() = default;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DropRule> rules_;
    std::map<uint32_t, uint32_t> dropped_;                    // sequence -> replies lost
    std::unordered_map<uint32_t, uint32_t> requestSequence_;  // correlation id -> sequence
    std::map<std::pair<uint16_t, uint32_t>, uint32_t> arrivedByValue_;
    std::map<uint16_t, uint32_t> arrived_;
    std::map<uint16_t, uint32_t> delivered_;
    std::vector<std::pair<uint32_t, uint32_t>> itemRanges_;  // [first, last] item numbers seen
    bool holdReplies_ = false;
};

}  // namespace zv::recording
