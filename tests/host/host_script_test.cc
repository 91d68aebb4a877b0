// The test host's command line and packet series: what a test writes must
// mean one thing, and both hosts must build the same packets from one word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/host_script.h"
#include "tests/host/packet_series.h"

namespace zv::testhost {
namespace {

// EXPECT_TRUE does not stop the test, so after a refused word the caller goes on with whatever the
// parser left in options, and the reason is printed.
HostOptions parseOk(const std::vector<std::string>& words) {
    HostOptions options;
    std::string why;
    EXPECT_TRUE(parseHostArguments(words, &options, &why)) << why;
    return options;
}

TEST(TestHostScript, StepsOptionsAndTheTransportsOwnSwitches) {
    const HostOptions options = parseOk(
        {"lib=/x/libkadzv32.so", "/N:node-1", "-L:Local1", "clock=virtual", "open=Caller,Answer",
         "send=dollar:6-100:7*5", "recv=hex:0102@1!TRANSP_ERROR_BUFFER", "open=~,", "wait",
         "advance=3000", "close"});
    EXPECT_EQ(options.libraryPath, "/x/libkadzv32.so");
    EXPECT_EQ(options.clock, ClockMode::kVirtual);
    // Seven of the eleven words are steps; the library, the clock and the two switches are not.
    // ASSERT ends the test here on a wrong count, before steps is indexed.
    ASSERT_EQ(options.steps.size(), 7u);
    EXPECT_EQ(options.steps[0].kind, Step::Kind::kOpen);
    EXPECT_EQ(*options.steps[0].localName, "Caller");
    EXPECT_EQ(*options.steps[0].destinationName, "Answer");
    EXPECT_EQ(options.steps[1].packets.count, 5u);
    EXPECT_EQ(options.steps[1].packets.seed, 7u);
    EXPECT_EQ(options.steps[2].expect, -2);
    // The capacity after @ is one byte, less than the two-byte packet, which is why the word
    // expects the buffer error.
    EXPECT_EQ(*options.steps[2].capacity, 1u);
    // A tilde leaves the name unset, while nothing after the comma gives a name that is set but
    // empty. The two must stay distinct.
    EXPECT_FALSE(options.steps[3].localName.has_value());
    EXPECT_EQ(*options.steps[3].destinationName, "");
    EXPECT_EQ(options.steps[5].milliseconds, 3000u);
}

TEST(TestHostScript, RefusesWhatItDoesNotUnderstand) {
    const char* const bad[] = {
        "open=a",
        "open=a,b,c",
        "send=hex:123",
        "send=hex:zz",
        "send=dollar:5",
        "send=dollar:7-6",
        "send=dollar:70000",
        "send=rand:1-2:x",
        "send=rand:1*0",
        "recv=hex:00@x",
        "take=",
        "take=10*0",
        "arrived=bogus",
        "delivered=reply",
        "traffic=1:2:3:4",
        "traffic=1:1:1:1:19",
        "stress=1:1:1",
        "close!NOT_A_STATUS",
        "wait=1",
        "frobnicate",
        "bound=x",
        "zero:3",
    };
    // The words are parsed one at a time, so one refusal cannot hide another. The dollar words,
    // for example, fail for a length below 6, a reversed range and a length above 65535.
    for (const char* word : bad) {
        HostOptions options;
        std::string why;
        EXPECT_FALSE(parseHostArguments({word}, &options, &why)) << word;
        EXPECT_FALSE(why.empty()) << word;
    }
}

std::vector<std::vector<uint8_t>> series(const std::string& text) {
    PacketSeries series;
    std::string why;
    EXPECT_TRUE(parsePacketSeries(text, &series, &why)) << why;
    PacketGenerator generator(series);
    // One generator makes the whole series, because its index and random state carry over from
    // packet to packet.
    std::vector<std::vector<uint8_t>> packets(series.count);
    for (auto& packet : packets) {
        generator.next(&packet);
    }
    return packets;
}

TEST(TestHostPackets, DollarPacketsQualifyAndCarryTheirLength) {
    for (const auto& packet : series("dollar:6-3000:3*200")) {
        ASSERT_GE(packet.size(), 6u);
        ASSERT_LE(packet.size(), 3000u);
        EXPECT_TRUE(qualifiesForCompression(packet));
        // The first two bytes hold the length, low byte first: 3000 is stored as B8 0B.
        EXPECT_EQ(packet[0] | (packet[1] << 8), static_cast<int>(packet.size()));
    }
}

TEST(TestHostPackets, OneWordGivesOneSeriesAndSeedsDiffer) {
    EXPECT_EQ(series("mixed:0-5000:11*50"), series("mixed:0-5000:11*50"));
    EXPECT_NE(series("mixed:0-5000:11*50"), series("mixed:0-5000:12*50"));
    EXPECT_EQ(series("hex:0000FFFF*2"),
              (std::vector<std::vector<uint8_t>>{{0, 0, 0xFF, 0xFF}, {0, 0, 0xFF, 0xFF}}));
    EXPECT_EQ(series("zero:3"), (std::vector<std::vector<uint8_t>>{{0, 0, 0}}));
    // No digits still means one packet, an empty one, since the count stays at 1.
    EXPECT_EQ(series("hex:"), (std::vector<std::vector<uint8_t>>{{}}));
}

}  // namespace
}  // namespace zv::testhost
