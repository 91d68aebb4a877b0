// Fault injection for tests: what WZVIPC_FAULTS asks for, and the seeded dice
// that decide, buffer by buffer, what happens to each one sent.
//
// The text is a comma-separated list of KEY=VALUE entries, each key at most
// once: drop=P, dup=P, reorder=P (probabilities from 0 to 1, written as digits
// with an optional fraction, e.g. 0.05), delay=MIN-MAX (milliseconds, MIN <=
// MAX <= 60000), seed=N (decimal or 0x hex, 64-bit). Missing keys are 0; the
// seed defaults to 1, so a run is repeatable unless a seed is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Draws one decision per sent buffer from a splitmix64 stream seeded by the
// plan: the same seed and the same sequence of sends give the same decisions.
// Thread-safe; concurrent senders take decisions in the order they reach it.
class FaultDice {
  public:
    explicit FaultDice(const FaultPlan& plan);
    FaultDecision next();

  private:
    uint64_t draw() ZV_REQUIRES(lock_);
    double uniform() ZV_REQUIRES(lock_);

    const FaultPlan plan_;
    Lock lock_;
    uint64_t state_ ZV_GUARDED_BY(lock_);
};

}  // namespace zv::messaging
