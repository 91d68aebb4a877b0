// zvcat --compress's choice of packet kind, driven by a fake link: the test
// plays the time each ZVSend takes, so every run decides the same way for
// the same seed (a fresh seed each run, printed when a case fails).
#include "tools/zvcat/compression_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace zv::zvcat {
namespace {

using Duration = CompressionChoice::Duration;

constexpr size_t kPlainPayload = 65529;  // zvcat's plain packets under --compress
constexpr size_t kMarkedPayload = 6138;  // its marked ones
constexpr size_t kQueued = 9;            // read ahead of ZVSend: the queue and the pump

// Nanoseconds of ZVSend per payload byte of each kind, from `from` bytes of
// the transfer on.
struct LinkPhase {
    double fromMegabytes;
    double plain;
    double marked;
};

enum class Settled { kPlain, kMarked, kEither };

struct ChoiceCase {
    const char* name;
    std::vector<LinkPhase> phases;
    double megabytes;  // the whole transfer
    double noise;      // each ZVSend's time varies by up to this share, either way
    double spikes;     // the share of ZVSends slowed 20 times (the machine busy elsewhere)
    // Expected: the share of bytes sent marked after `settledAfter` MB, and
    // the bound of the time lost to the worse kind against always the
    // better one (probes, and the sample that finds a change).
    double settledAfter;
    Settled settled;
    double lostAtMost;
    uint64_t changesAtMost;
    // Whether marked packets are tried at all: not while plain ones cost
    // less than any encoder could (Settings::fastestMarkedCost).
    bool tried = true;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

// The link the choice sees. The first packet of a kind after a change of
// kind on the wire also waits for the window the other kind filled.
class FakeLink {
  public:
    FakeLink(const ChoiceCase& c, uint64_t seed) : case_(c), random_(seed) {}

    const LinkPhase& phaseAt(double megabytes) const {
        const LinkPhase* phase = &case_.phases.front();
        for (const LinkPhase& p : case_.phases) {
            if (megabytes >= p.fromMegabytes) {
                phase = &p;
            }
        }
        return *phase;
    }

    Duration send(bool marked, size_t bytes, double megabytes) {
        const LinkPhase& phase = phaseAt(megabytes);
        double ns = static_cast<double>(bytes) * (marked ? phase.marked : phase.plain);
        if (marked != lastMarked_) {
            ns += static_cast<double>(lastBytes_) * (lastMarked_ ? phase.marked : phase.plain);
        }
        lastMarked_ = marked;
        lastBytes_ = bytes;
        std::uniform_real_distribution<double> spread(1 - case_.noise, 1 + case_.noise);
        std::uniform_real_distribution<double> unit(0, 1);
        const double spike = unit(random_) < case_.spikes ? 20 : 1;
        return Duration(static_cast<int64_t>(ns * spread(random_) * spike));
    }

  private:
    const ChoiceCase& case_;
    std::mt19937_64 random_;
    bool lastMarked_ = false;
    size_t lastBytes_ = 0;
};

class ChoiceOnAFakeLink : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceOnAFakeLink, KeepsTheFasterKindAtABoundedCost) {
    const ChoiceCase& c = GetParam();
    const uint64_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    FakeLink link(c, seed);
    CompressionChoice choice;
    // Packets are read (and their kind chosen) ahead of their ZVSend.
    std::deque<std::pair<bool, size_t>> readAhead;
    double sent = 0;  // MB
    double spent = 0;
    double best = 0;  // what always the better kind of each moment costs
    double settledBytes = 0;
    double settledMarkedBytes = 0;
    const double total = c.megabytes;
    while (sent < total) {
        while (readAhead.size() < kQueued) {
            const bool marked = choice.markNextRead();
            readAhead.push_back(
                {marked, marked || choice.smallPlainPackets() ? kMarkedPayload : kPlainPayload});
        }
        const auto [marked, bytes] = readAhead.front();
        readAhead.pop_front();
        const Duration took = link.send(marked, bytes, sent);
        choice.packetSent(marked, bytes, took);
        const LinkPhase& phase = link.phaseAt(sent);
        spent += static_cast<double>(took.count());
        // The kind the choice should keep: marked when it costs 1.25 times
        // less than plain (its margin), else plain.
        // The hiccups slow either kind alike.
        best += static_cast<double>(bytes) *
                (phase.marked * 1.25 < phase.plain ? phase.marked : phase.plain) *
                (1 + 19 * c.spikes);
        if (sent >= c.settledAfter) {
            settledBytes += static_cast<double>(bytes);
            settledMarkedBytes += marked ? static_cast<double>(bytes) : 0;
        }
        sent += static_cast<double>(bytes) / 1e6;
    }
    const CompressionChoice::Counts counts = choice.counts();
    SCOPED_TRACE("probes " + std::to_string(counts.probes) + ", changes " +
                 std::to_string(counts.changes));
    const double markedShare = settledMarkedBytes / settledBytes;
    if (c.settled == Settled::kMarked) {
        EXPECT_GT(markedShare, 0.95);
    } else if (c.settled == Settled::kPlain) {
        EXPECT_LT(markedShare, 0.05);
    }
    EXPECT_LE(spent, best * (1 + c.lostAtMost)) << spent / best;
    EXPECT_LE(counts.changes, c.changesAtMost);
    if (c.tried) {
        EXPECT_GE(counts.probes, 1u);
    } else {
        EXPECT_EQ(counts.probes, 0u);
        EXPECT_EQ(counts.marked, 0u);
    }
}

// Plain 1.5 ns/B is a local connection's 650 MB/s; marked 4 ns/B the
// encoder's 250 MB/s; plain 100 ns/B a 10 MB/s link, over which marked
// packets cost the encoder's time (text shrinks 9 times). Plain packets
// under 2.06 ns/B (the fastest encoder's 1.5 with the margin and the
// hysteresis) are never tried against marked ones; 3 ns/B is a connection
// slower than that but still faster than the encoder.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChoiceOnAFakeLink,
    ::testing::Values(
        ChoiceCase{
            "fastLinkStaysPlain", {{0, 1.5, 4}}, 4000, 0.2, 0, 0, Settled::kPlain, 0.005, 0, false},
        ChoiceCase{"fasterThanTheEncoderStaysPlain",
                   {{0, 3, 4}},
                   4000,
                   0.2,
                   0,
                   0,
                   Settled::kPlain,
                   0.01,
                   0},
        ChoiceCase{
            "slowLinkCompresses", {{0, 100, 11}}, 2000, 0.2, 0, 20, Settled::kMarked, 0.03, 1},
        ChoiceCase{"inputBoundStaysPlain",
                   {{0, 0.01, 4}},
                   4000,
                   0.2,
                   0,
                   0,
                   Settled::kPlain,
                   0.05,
                   0,
                   false},
        ChoiceCase{"incompressibleOnASlowLinkStaysPlain",
                   {{0, 100, 120}},
                   2000,
                   0.2,
                   0,
                   0,
                   Settled::kPlain,
                   0.02,
                   0},
        ChoiceCase{"linkSlowsDown",
                   {{0, 1.5, 4}, {1000, 100, 11}},
                   3000,
                   0.2,
                   0,
                   1050,
                   Settled::kMarked,
                   0.05,
                   2},
        ChoiceCase{"linkSpeedsUp",
                   {{0, 100, 11}, {1000, 1.5, 4}},
                   6000,
                   0.2,
                   0,
                   3000,
                   Settled::kPlain,
                   0.25,
                   3},
        ChoiceCase{"dataStopsCompressing",
                   {{0, 100, 11}, {1000, 100, 120}},
                   3000,
                   0.2,
                   0,
                   1100,
                   Settled::kPlain,
                   0.02,
                   3},
        // A ZVSend in 50 now and then slowed 20 times (on average the slow
        // link's marked packets cost twice as much): no reason to change.
        ChoiceCase{
            "slowLinkWithHiccups", {{0, 100, 11}}, 2000, 0.2, 0.02, 20, Settled::kMarked, 0.03, 1},
        // Near the break-even point either kind costs about the same; what
        // matters is that noise does not make it switch back and forth.
        ChoiceCase{"nearBreakEvenDoesNotOscillate",
                   {{0, 5, 4}},
                   4000,
                   0.3,
                   0,
                   0,
                   Settled::kEither,
                   0.1,
                   4}),
    [](const auto& info) { return std::string(info.param.name); });

// The sequence itself, packet by packet, with ZVSend times set by the test.
TEST(CompressionChoice, StartsPlainThenTriesMarkedPacketsAndKeepsTheFaster) {
    CompressionChoice::Settings settings;
    CompressionChoice choice(settings);
    const auto send = [&](bool marked, double nsPerByte, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const size_t bytes = marked ? kMarkedPayload : kPlainPayload;
            choice.packetSent(
                marked, bytes,
                Duration(static_cast<int64_t>(nsPerByte * static_cast<double>(bytes))));
        }
    };
    EXPECT_FALSE(choice.compressNext());
    // The warm-up and all but the last packet of the first plain sample
    // (16 packets of 65529 bytes at 10 ns/B are 10 ms, past its 2 ms).
    send(false, 10, settings.warmupPackets + settings.samplePackets - 1);
    EXPECT_FALSE(choice.compressNext());
    send(false, 10, 1);
    EXPECT_TRUE(choice.compressNext()) << "the try of marked packets";
    EXPECT_DOUBLE_EQ(choice.costPerByte(false), 10);
    // Plain packets still queued when the try began are not measured.
    send(false, 1000, 5);
    EXPECT_TRUE(choice.compressNext());
    // Marked packets: warm-up (the long one waits for the plain window),
    // then a sample at 2 ns/B: five times cheaper, kept.
    send(true, 1000, settings.warmupPackets);
    send(true, 2, settings.samplePackets * 8 - 1);
    EXPECT_TRUE(choice.compressNext());
    send(true, 2, 1);
    EXPECT_TRUE(choice.compressNext());
    EXPECT_DOUBLE_EQ(choice.costPerByte(true), 2);
    const CompressionChoice::Counts counts = choice.counts();
    EXPECT_EQ(counts.probes, 1u);
    EXPECT_EQ(counts.changes, 1u);
}

TEST(CompressionChoice, AProbeThatCostsTwiceAsMuchIsGivenUpEarly) {
    CompressionChoice::Settings settings;
    settings.fastestMarkedCost = 0;  // tried at any speed
    CompressionChoice choice(settings);
    const auto send = [&](bool marked, double nsPerByte, size_t count, size_t bytes) {
        for (size_t i = 0; i < count; ++i) {
            choice.packetSent(
                marked, bytes,
                Duration(static_cast<int64_t>(nsPerByte * static_cast<double>(bytes))));
        }
    };
    send(false, 2, settings.warmupPackets + settings.samplePackets, kPlainPayload);
    ASSERT_TRUE(choice.compressNext());
    send(true, 5, settings.warmupPackets, kMarkedPayload);
    // 11 packets of 6138 bytes reach the 64 KiB a probe needs before it may
    // be given up; at 5 ns/B against 2 it is.
    const size_t needed = (settings.abandonBytes + kMarkedPayload - 1) / kMarkedPayload;
    send(true, 5, needed - 1, kMarkedPayload);
    EXPECT_TRUE(choice.compressNext());
    send(true, 5, 1, kMarkedPayload);
    EXPECT_FALSE(choice.compressNext());
    EXPECT_EQ(choice.counts().changes, 0u);
}

struct FloorCase {
    const char* name;
    double plainCost;  // ns/B of every plain packet
    bool tried;        // after the first sample
};

void PrintTo(const FloorCase& c, std::ostream* out) {
    *out << c.name;
}

class TryFloor : public ::testing::TestWithParam<FloorCase> {};

// Marked packets are tried only when plain ones cost more than the fastest
// encoder would with the margin and the hysteresis (1.5 * 1.25 * 1.1 =
// 2.0625 ns/B): below it no try could change the choice.
TEST_P(TryFloor, MarkedPacketsAreTriedOnlyWhenTheyMightWin) {
    const FloorCase& c = GetParam();
    CompressionChoice::Settings settings;
    CompressionChoice choice(settings);
    const Duration took(static_cast<int64_t>(c.plainCost * static_cast<double>(kPlainPayload)));
    // The warm-up, then more than a hundred samples (each over 2 ms).
    for (size_t i = 0; i < settings.warmupPackets + settings.samplePackets * 128; ++i) {
        ASSERT_FALSE(choice.markNextRead()) << "read " << i;
        choice.packetSent(false, kPlainPayload, took);
        if (c.tried && choice.compressNext()) {
            EXPECT_EQ(i, settings.warmupPackets + settings.samplePackets - 1)
                << "tried after the first sample";
            break;
        }
    }
    EXPECT_EQ(choice.compressNext(), c.tried);
    EXPECT_EQ(choice.counts().probes, c.tried ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TryFloor,
                         ::testing::Values(FloorCase{"localConnection", 0.7, false},
                                           FloorCase{"justBelow", 2.0, false},
                                           FloorCase{"justAbove", 2.15, true},
                                           FloorCase{"slowLink", 20, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A try that was due while it could not win follows as soon as the plain
// packets' cost moves past the floor; it still confirms plain packets when
// the encoder is slower than the link.
TEST(CompressionChoice, ATryWaitsUntilTheLinkIsSlowerThanTheFastestEncoder) {
    CompressionChoice::Settings settings;
    CompressionChoice choice(settings);
    const auto send = [&](double nsPerByte, size_t count) {
        for (size_t i = 0; i < count && !choice.compressNext(); ++i) {
            choice.packetSent(
                false, kPlainPayload,
                Duration(static_cast<int64_t>(nsPerByte * static_cast<double>(kPlainPayload))));
        }
    };
    // A second of ZVSend time at 1.5 ns/B: well past the first try's
    // occasion and many periods.
    send(1.5, 10200);
    ASSERT_FALSE(choice.compressNext());
    EXPECT_EQ(choice.counts().probes, 0u);
    // The link slows to 4 ns/B: the running cost passes 2.06 ns/B within
    // two samples at it (1.5 -> about 2.2), and the try comes with it.
    send(4, settings.samplePackets * 2);
    ASSERT_TRUE(choice.compressNext());
    EXPECT_EQ(choice.counts().probes, 1u);
    // Marked packets cost 6 ns/B there (the encoder): given up, plain kept.
    for (int i = 0; i < settings.probeFirstReads; ++i) {
        choice.packetSent(true, kMarkedPayload,
                          Duration(static_cast<int64_t>(6.0 * kMarkedPayload)));
    }
    EXPECT_FALSE(choice.compressNext());
    EXPECT_EQ(choice.counts().changes, 0u);
}

struct FirstReadsCase {
    const char* name;
    size_t payload;    // bytes of every packet
    double triedCost;  // ns/B of the tried (marked) packets; plain cost 2
    bool givenUp;
};

void PrintTo(const FirstReadsCase& c, std::ostream* out) {
    *out << c.name;
}

class TryFirstReads : public ::testing::TestWithParam<FirstReadsCase> {};

// A try reads no more than its first packets until they are measured; then
// it is given up, or goes on reading the tried kind. Also with packets too
// small to reach the bytes a decision needs (--packet 7), it never stalls.
TEST_P(TryFirstReads, AreBoundedUntilMeasured) {
    const FirstReadsCase& c = GetParam();
    CompressionChoice::Settings settings;
    settings.fastestMarkedCost = 0;  // tried at any speed
    CompressionChoice choice(settings);
    const auto took = [&](double nsPerByte) {
        return Duration(static_cast<int64_t>(nsPerByte * static_cast<double>(c.payload)));
    };
    // Plain until the first sample is complete (by packets alone at most).
    size_t plain = 0;
    while (!choice.compressNext()) {
        ASSERT_FALSE(choice.markNextRead());
        choice.packetSent(false, c.payload, took(2));
        ASSERT_LT(++plain, 100000u);
    }
    std::vector<bool> read;
    for (int i = 0; i < settings.probeFirstReads + 3; ++i) {
        read.push_back(choice.markNextRead());
    }
    for (int i = 0; i < settings.probeFirstReads + 3; ++i) {
        EXPECT_EQ(read[static_cast<size_t>(i)], i < settings.probeFirstReads) << "read " << i;
    }
    // The tried packets reach ZVSend (the plain ones read meanwhile follow).
    for (int i = 0; i < settings.probeFirstReads; ++i) {
        choice.packetSent(true, c.payload, took(c.triedCost));
    }
    EXPECT_EQ(choice.compressNext(), !c.givenUp);
    EXPECT_EQ(choice.markNextRead(), !c.givenUp);
    EXPECT_EQ(choice.counts().probes, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TryFirstReads,
                         ::testing::Values(FirstReadsCase{"worseIsGivenUp", 6138, 10, true},
                                           FirstReadsCase{"betterGoesOn", 6138, 1, false},
                                           FirstReadsCase{"tinyWorseIsGivenUp", 1, 10, true},
                                           FirstReadsCase{"tinyBetterGoesOn", 1, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Much time in the chosen kind before the next try: the period doubles with
// every try that confirms the choice, up to its bound.
TEST(CompressionChoice, TriesComeLessOftenWhileTheyConfirmTheChoice) {
    CompressionChoice::Settings settings;
    settings.fastestMarkedCost = 0;  // tried at any speed
    CompressionChoice choice(settings);
    const double plainNs = 1.5;
    const double markedNs = 4;
    std::vector<double> triesAt;  // seconds of ZVSend time
    double seconds = 0;
    bool was = false;
    while (seconds < 40) {
        const bool marked = choice.compressNext();
        if (marked && !was) {
            triesAt.push_back(seconds);
        }
        was = marked;
        const size_t bytes = marked ? kMarkedPayload : kPlainPayload;
        const double ns = static_cast<double>(bytes) * (marked ? markedNs : plainNs);
        choice.packetSent(marked, bytes, Duration(static_cast<int64_t>(ns)));
        seconds += ns / 1e9;
    }
    const double longest = std::chrono::duration<double>(settings.longestPeriod).count();
    ASSERT_GE(triesAt.size(), 8u);
    for (size_t i = 2; i < triesAt.size(); ++i) {
        // A gap is the period plus the try itself and the sample that ends
        // the period (well under a tenth of the bound here).
        const double gap = triesAt[i] - triesAt[i - 1];
        const double before = triesAt[i - 1] - triesAt[i - 2];
        EXPECT_GE(gap, std::min(before * 1.9, longest)) << "try " << i;
        EXPECT_LE(gap, longest * 1.05) << "try " << i;
    }
    EXPECT_EQ(choice.counts().changes, 0u);
}

}  // namespace
}  // namespace zv::zvcat
