#include "tools/zvcat/compression_choice.h"

#include <algorithm>

namespace zv::zvcat {

CompressionChoice::CompressionChoice() : CompressionChoice(Settings{}) {}

CompressionChoice::CompressionChoice(const Settings& settings)
    : settings_(settings),
      // The first data packets wait for the answer to the hello and for the
      // partner's consent: not the connection's speed.
      warmupLeft_(settings.warmupPackets),
      period_(settings.firstPeriod) {}

CompressionChoice::Counts CompressionChoice::counts() const {
    Counts counts;
    counts.probes = probes_.load(std::memory_order_relaxed);
    counts.changes = changes_.load(std::memory_order_relaxed);
    counts.marked = markedSent_.load(std::memory_order_relaxed);
    counts.plain = plainSent_.load(std::memory_order_relaxed);
    return counts;
}

double CompressionChoice::costOf(const Sample& sample) {
    return static_cast<double>(sample.time.count()) /
           static_cast<double>(std::max<uint64_t>(sample.bytes, 1));
}

bool CompressionChoice::sampleComplete(const Sample& sample) const {
    // Many packets make a sample however small they are: the window takes
    // at most 32 at a time.
    return sample.packets >= settings_.samplePackets &&
           ((sample.bytes >= settings_.sampleBytes && sample.time >= settings_.sampleTime) ||
            sample.packets >= settings_.samplePackets * 8);
}

bool CompressionChoice::firstMeasured(const Sample& sample) const {
    const size_t firstPackets =
        static_cast<size_t>(std::max(settings_.probeFirstReads, 1)) > settings_.warmupPackets
            ? static_cast<size_t>(settings_.probeFirstReads) - settings_.warmupPackets
            : 1;
    return (sample.packets >= settings_.abandonPackets && sample.bytes >= settings_.abandonBytes) ||
           sample.packets >= firstPackets;
}

bool CompressionChoice::probeLost(const Sample& sample, bool marked) const {
    const double kept = kinds_[marked ? 0 : 1].cost;
    return kept > 0 && costOf(sample) > settings_.abandonFactor * kept;
}

bool CompressionChoice::markNextRead() {
    const bool marked = marked_.load(std::memory_order_acquire);
    int left = probeReadsLeft_.load(std::memory_order_acquire);
    while (left > 0 &&
           !probeReadsLeft_.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
    }
    // No reads of the tried kind left until its first ones are measured:
    // the kept kind meanwhile.
    return left == 0 ? !marked : marked;
}

bool CompressionChoice::triggered(bool marked) const {
    const double plain = kinds_[0].cost;
    const double compressed = kinds_[1].cost;
    if (plain <= 0 || compressed <= 0) {
        return false;
    }
    // Beyond the break-even point (compressed * margin == plain) by
    // triggerFactor, in the direction that favours the other kind.
    if (!marked) {
        return compressed * settings_.margin * settings_.triggerFactor < plain;
    }
    return plain * settings_.triggerFactor < compressed * settings_.margin;
}

bool CompressionChoice::otherMayWin(bool marked) const {
    if (marked) {
        return true;  // plain packets tried against marked ones cost little
    }
    // A try changes the choice only when plain > marked * margin *
    // hysteresis, and marked is never below the fastest encoder's cost.
    return kinds_[0].cost > settings_.fastestMarkedCost * settings_.margin * settings_.hysteresis;
}

void CompressionChoice::packetSent(bool marked, size_t payloadBytes, Duration took) {
    (marked ? markedSent_ : plainSent_).fetch_add(1, std::memory_order_relaxed);
    if (marked != lastOnWire_) {
        lastOnWire_ = marked;
        warmupLeft_ = settings_.warmupPackets;
    }
    if (warmupLeft_ > 0) {
        --warmupLeft_;
        return;
    }
    const bool current = marked_.load(std::memory_order_relaxed);
    if (marked != current) {
        // Read before the choice changed and still in the queue: its kind is
        // measured again when it is chosen or tried.
        return;
    }
    Kind& kind = kinds_[marked ? 1 : 0];
    kind.sample.packets += 1;
    kind.sample.bytes += payloadBytes;
    kind.sample.time += took;
    if (!probing_) {
        inChoice_ += took;
    }
    if (probing_ && probeReadsLeft_.load(std::memory_order_relaxed) >= 0 &&
        firstMeasured(kind.sample)) {
        if (probeLost(kind.sample, marked)) {
            kind.cost = costOf(kind.sample);
            kind.sample = {};
            decide();
            return;
        }
        // Not clearly worse: the try goes on to a whole sample.
        probeReadsLeft_.store(-1, std::memory_order_release);
    }
    if (!sampleComplete(kind.sample)) {
        return;
    }
    // The chosen kind's cost is averaged over its samples, so that one
    // sample slowed by something else on the machine does not decide the
    // next probe; a probe's sample stands alone (conditions may have
    // changed since the kind was last measured).
    const double cost = costOf(kind.sample);
    kind.cost =
        !probing_ && kind.cost > 0 ? kind.cost + settings_.smoothing * (cost - kind.cost) : cost;
    kind.sample = {};
    if (probing_) {
        decide();
        return;
    }
    // A try that cannot win stays due: it follows as soon as it might.
    if ((firstDecision_ || inChoice_ >= period_ ||
         (inChoice_ >= settings_.shortestGap && triggered(marked))) &&
        otherMayWin(marked)) {
        startProbe();
    }
}

void CompressionChoice::startProbe() {
    const bool current = marked_.load(std::memory_order_relaxed);
    firstDecision_ = false;
    probing_ = true;
    kinds_[current ? 0 : 1].sample = {};
    probes_.fetch_add(1, std::memory_order_relaxed);
    smallPlain_.store(current, std::memory_order_relaxed);
    probeReadsLeft_.store(std::max(settings_.probeFirstReads, 1), std::memory_order_release);
    marked_.store(!current, std::memory_order_release);
}

void CompressionChoice::decide() {
    const bool before = !marked_.load(std::memory_order_relaxed);
    const double plain = kinds_[0].cost;
    const double compressed = kinds_[1].cost;
    // Marked packets cost the CPU of both ends: they must be clearly cheaper.
    // And the kind chosen before is left only when the other is better by
    // the hysteresis as well, so that noise around the break-even point
    // does not switch back and forth.
    bool markedWins = before;
    if (plain > 0 && compressed > 0) {
        const double advantage = plain / (compressed * settings_.margin);
        markedWins =
            before ? advantage * settings_.hysteresis > 1 : advantage > settings_.hysteresis;
    }
    if (markedWins == before) {
        period_ = std::min(period_ * 2, settings_.longestPeriod);
    } else {
        period_ = settings_.firstPeriod;
        changes_.fetch_add(1, std::memory_order_relaxed);
    }
    choose(markedWins);
}

void CompressionChoice::choose(bool marked) {
    probing_ = false;
    inChoice_ = Duration{};
    kinds_[marked ? 1 : 0].sample = {};
    smallPlain_.store(false, std::memory_order_relaxed);
    probeReadsLeft_.store(-1, std::memory_order_release);
    marked_.store(marked, std::memory_order_release);
}

}  // namespace zv::zvcat
