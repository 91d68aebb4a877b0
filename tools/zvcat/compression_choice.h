// Which of zvcat's data packets carry the compression mark under --compress.
//
// The library compresses a marked packet inside ZVSend, on the sending
// thread, with one continuing LZW stream per direction: compression cannot
// be spread over threads, and it costs more time per byte than a fast
// connection needs to carry the bytes plain. It pays only when the
// connection is what holds the sender back. So the tool compares the two
// kinds of packet by what they cost the sending thread: the time ZVSend
// takes per byte of payload. For a plain packet that is mostly the wait for
// window room (the connection's speed); for a marked packet the encoder's
// work plus what is left of that wait. Time the sending thread spends
// waiting for input is not counted: when the input is the bottleneck, plain
// packets cost next to nothing and stay plain.
//
// How it decides:
//   - It starts plain. Once a sample of plain packets is measured it tries
//     marked packets (a probe), then keeps the kind that costs less, marked
//     packets only when they cost at least `margin` times less.
//   - It tries the other kind again after `firstPeriod` of ZVSend time in
//     the chosen kind, doubling that period up to `longestPeriod` each time
//     the probe confirms the choice, back to `firstPeriod` when it changes.
//     So a probe of the worse kind costs a bounded share of the time.
//   - A probe that costs `abandonFactor` times the kept kind is given up as
//     soon as its first packets show it; until they have been measured, no
//     more than `probeFirstReads` packets of it are read. A probe changes
//     the choice only when the other kind wins by `hysteresis` beyond the
//     break-even point, so noise around it does not switch back and forth.
//     And when the chosen kind's own cost moves beyond `triggerFactor` past
//     the break-even point (the link got slower, the data stopped
//     compressing), the other kind is tried at once, at most once per
//     `shortestGap` of time in the chosen kind.
//   - Marked packets cannot cost less than the encoder's own time, and no
//     encoder of this kind gets near `fastestMarkedCost` per byte. While
//     plain packets cost less than that (with the margin and the
//     hysteresis), marked ones cannot win, and they are not tried: a local
//     connection then never pays for the encoder's and the partner's
//     decoder's tables or for encoding a few packets. Once the plain cost
//     rises past it, the try that was due follows at once.
//   - Plain packets are large, except while they are tried against marked
//     ones (smallPlainPackets): a try then costs little over a slow link.
//   - After the kind changes on the wire, the first `warmupPackets` of the
//     new kind are not measured: they wait for the window the other kind
//     filled.
// All durations are ZVSend time, so the decision depends only on the
// durations it is given: tests drive it with a fake link.
//
// Threads: markNextRead() from the input pump, packetSent() from one thread
// at a time (the send queue's); compressNext(), smallPlainPackets() and
// counts() from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zv::zvcat {

class CompressionChoice {
  public:
    using Duration = std::chrono::nanoseconds;

    struct Settings {
        size_t warmupPackets = 2;
        // A sample is complete with at least samplePackets packets, and
        // either sampleBytes of payload and sampleTime of ZVSend time, or
        // samplePackets * 8 packets. The bytes and the packets cover more
        // than a send window and its pending batch (64 KiB each, at most 32
        // packets): a kind that follows the other into an emptier window
        // goes without waiting for its first packets.
        size_t samplePackets = 16;
        size_t sampleBytes = 256 * 1024;
        Duration sampleTime = std::chrono::milliseconds(2);
        // A probe may be given up once it has this many packets and bytes
        // measured, or probeFirstReads less the warm-up.
        size_t abandonPackets = 2;
        size_t abandonBytes = 16 * 1024;
        double abandonFactor = 2.0;
        // Packets of the tried kind read before its first measurements
        // decide whether it goes on: until then the input is read in the
        // kept kind, so that a try given up costs no more than these.
        int probeFirstReads = 6;
        // Weight of a new sample in the chosen kind's running cost.
        double smoothing = 0.25;
        double margin = 1.25;
        double hysteresis = 1.1;
        // Nanoseconds per payload byte below which a marked packet never
        // costs (an encoder of 667 MB/s; this one does 170-250 MB/s on the
        // development machine). 0: marked packets are tried at any speed.
        double fastestMarkedCost = 1.5;
        double triggerFactor = 1.5;
        Duration firstPeriod = std::chrono::milliseconds(50);
        Duration longestPeriod = std::chrono::seconds(4);
        Duration shortestGap = std::chrono::milliseconds(10);
    };

    struct Counts {
        uint64_t probes = 0;   // times the other kind was tried
        uint64_t changes = 0;  // probes that changed the choice
        uint64_t marked = 0;   // data packets sent marked
        uint64_t plain = 0;    // data packets sent plain
    };

    CompressionChoice();
    explicit CompressionChoice(const Settings& settings);

    // The kind of the next data packet read: true for marked (and sized for
    // compression). Counts the read against a try's first reads, so the
    // input pump calls it once per packet, from one thread.
    bool markNextRead();
    // The kind being read now (tests).
    bool compressNext() const { return marked_.load(std::memory_order_acquire); }
    // True while plain packets are being tried against marked ones: they
    // are then sized like marked packets, so that a try over a slow link
    // costs a few small packets, not a few large ones.
    bool smallPlainPackets() const { return smallPlain_.load(std::memory_order_relaxed); }

    // ZVSend accepted a data packet with payloadBytes of payload, marked or
    // not, in `took`.
    void packetSent(bool marked, size_t payloadBytes, Duration took);

    Counts counts() const;
    // The measured cost of a kind, nanoseconds of ZVSend per byte; 0
    // before its first sample. Called on the sending thread (tests).
    double costPerByte(bool marked) const { return kinds_[marked ? 1 : 0].cost; }

  private:
    struct Sample {
        size_t packets = 0;
        uint64_t bytes = 0;
        Duration time{};
    };
    struct Kind {
        Sample sample;
        double cost = 0;  // ns per byte: the probe's sample, then the running average
    };

    static double costOf(const Sample& sample);
    bool sampleComplete(const Sample& sample) const;
    bool firstMeasured(const Sample& sample) const;
    bool probeLost(const Sample& sample, bool marked) const;
    bool triggered(bool marked) const;
    bool otherMayWin(bool marked) const;
    void startProbe();
    void decide();
    void choose(bool marked);

    const Settings settings_;
    std::atomic<bool> marked_{false};  // the kind being read now
    std::atomic<bool> smallPlain_{false};
    // While a try's first measurements are due: how many more packets of
    // the tried kind may be read; -1 for no limit.
    std::atomic<int> probeReadsLeft_{-1};

    // The sending thread's own state.
    Kind kinds_[2];
    bool probing_ = false;     // marked_ is the kind being tried
    bool lastOnWire_ = false;  // the kind of the last packet sent
    size_t warmupLeft_;
    Duration period_;      // time in the chosen kind before the next probe
    Duration inChoice_{};  // ZVSend time in the chosen kind since it was chosen
    bool firstDecision_ = true;

    std::atomic<uint64_t> probes_{0};
    std::atomic<uint64_t> changes_{0};
    std::atomic<uint64_t> markedSent_{0};
    std::atomic<uint64_t> plainSent_{0};
};

}  // namespace zv::zvcat
