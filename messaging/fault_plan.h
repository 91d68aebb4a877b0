// Fault injection for tests: what WZVIPC_FAULTS asks for, and the seeded dice
// that decide, buffer by buffer, what happens to each one sent.
//
// The text is a comma-separated list of KEY=VALUE entries, each key at most
// once: drop=P, dup=P, reorder=P (probabilities from 0 to 1, written as digits
// with an optional fraction, e.g. 0.05), delay=MIN-MAX (milliseconds, MIN <=
// MAX <= 60000), seed=N (decimal or 0x hex, 64-bit). Missing keys are 0; the
// seed defaults to 1, so a run is repeatable unless a seed is given.
//
// Each sending node draws from a stream of its own, seeded by the seed mixed
// with the node's name: two nodes (in one process or in two processes given
// the same seed) do not share decisions, and a run repeats for the same seed,
// the same names and the same sends of each node.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "messaging/lock.h"

namespace zv::messaging {

struct FaultPlan {
    double drop = 0;
    double duplicate = 0;
    double reorder = 0;
    uint32_t delayMinMs = 0;
    uint32_t delayMaxMs = 0;
    uint64_t seed = 1;

    bool active() const { return drop > 0 || duplicate > 0 || reorder > 0 || delayMaxMs > 0; }
};

// Parses the text above. False, with *why set and *plan untouched, when any
// entry is malformed: a plan is taken whole or not at all.
bool parseFaultPlan(std::string_view text, FaultPlan* plan, std::string* why);

// What happens to one buffer. Dropped wins over everything else.
struct FaultDecision {
    bool drop = false;
    bool duplicate = false;
    bool reorder = false;
    uint32_t delayMs = 0;
};

// Draws one decision per sent buffer from a splitmix64 stream per sending
// node, seeded by the plan's seed mixed with the node's name: the same seed,
// name and sequence of that node's sends give the same decisions, whatever
// other nodes send meanwhile. Thread-safe; concurrent sends of one node take
// its decisions in the order they reach it.
//
// Memory: one stream per sender name, at most kMaxStreams; past that the
// streams start again from their seeds (a process that sends from that many
// names is no test of repeatability).
class FaultDice {
  public:
    static constexpr size_t kMaxStreams = 4096;

    explicit FaultDice(const FaultPlan& plan);
    FaultDecision next(std::string_view sender) ZV_EXCLUDES(lock_);

    // The first state of a sender's stream (for tests).
    static uint64_t streamSeed(uint64_t seed, std::string_view sender);

  private:
    static uint64_t draw(uint64_t* state);
    static double uniform(uint64_t* state);

    const FaultPlan plan_;
    Lock lock_;
    std::unordered_map<std::string, uint64_t> streams_ ZV_GUARDED_BY(lock_);
};

}  // namespace zv::messaging
