// zvcat's command line, its FIN counts and its progress texts.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tools/common/byte_order.h"
#include "tools/common/host_packet.h"
#include "tools/zvcat/progress_text.h"
#include "tools/zvcat/zvcat_options.h"
#include "tools/zvcat/zvcat_protocol.h"

namespace zv::zvcat {
namespace {

// Checks the parts of zvcat that can be tried without a connection: the command line parser, the
// count packets and the progress texts. The parser tests are tables: a row holds the arguments and
// what should come of them, the fixture hands it to the test body through GetParam, and the row's
// name becomes the end of the test's name. Accepted lines are compared field by field, while
// refused ones need only fail and leave a reason. The tests share no state, as the bodies that
// parse start with fresh options and an empty reason.
struct GoodCase {
    const char* name;
    std::vector<std::string> arguments;
    bool listen;
    std::string node;
    std::string partner;
    size_t packetLength;
    unsigned waitSeconds;
};

// Tests are listed by their case names, not by their bytes.
void PrintTo(const GoodCase& c, std::ostream* out) {
    *out << c.name;
}

class GoodArguments : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodArguments, AreUnderstood) {
    const GoodCase& c = GetParam();
    Options options;
    std::string why;
    // Stops here on a refusal, since the fields below mean nothing unless parsing succeeded; the
    // parser's reason goes into the failure message.
    ASSERT_TRUE(parseOptions(c.arguments, &options, &why)) << why;
    EXPECT_EQ(options.listen, c.listen);
    EXPECT_EQ(options.node, c.node);
    EXPECT_EQ(options.partner, c.partner);
    EXPECT_EQ(options.packetLength, c.packetLength);
    EXPECT_EQ(options.waitSeconds, c.waitSeconds);
}

// Without --packet the expected length is 65535, or 6144 once --compress is given. The values 7
// and 6144 with --compress are the edges of the accepted range; the refused 6 and 6145 in the next
// table are their neighbours. Names must be unique within a table and hold only characters that
// gtest allows in test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoodArguments,
    ::testing::Values(
        GoodCase{"listen", {"--listen", "A"}, true, "A", "", 65535, 0},
        GoodCase{"listenWait", {"--listen", "A", "--wait", "30"}, true, "A", "", 65535, 30},
        GoodCase{"call", {"--node", "C", "--to", "A"}, false, "C", "A", 65535, 0},
        GoodCase{
            "callOtherSystem", {"--to", "HOST::A", "--node", "C"}, false, "C", "HOST::A", 65535, 0},
        GoodCase{"compressDefault",
                 {"--node", "C", "--to", "A", "--compress"},
                 false,
                 "C",
                 "A",
                 6144,
                 0},
        GoodCase{"packet", {"--node", "C", "--to", "A", "--packet", "7"}, false, "C", "A", 7, 0},
        GoodCase{"compressPacket",
                 {"--compress", "--packet", "6144", "--node", "C", "--to", "A"},
                 false,
                 "C",
                 "A",
                 6144,
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    std::vector<std::string> arguments;
};

// Tests are listed by their case names, not by their bytes.
void PrintTo(const BadCase& c, std::ostream* out) {
    *out << c.name;
}

class BadArguments : public ::testing::TestWithParam<BadCase> {};

// Only the presence of a reason is checked, not its wording, so a row should have a single fault:
// with two, it would still pass if one of them stopped being refused.
TEST_P(BadArguments, AreRefusedWithAReason) {
    Options options;
    std::string why;
    EXPECT_FALSE(parseOptions(GetParam().arguments, &options, &why));
    EXPECT_FALSE(why.empty());
}

// The size rows sit one step outside the limits: 6 below 7, 65536 above 65535, and 6145 above 6144
// under --compress. "1k" starts with a digit, so a parser that stopped at the first bad character
// would wrongly take it as 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadArguments,
    ::testing::Values(BadCase{"nothing", {}},
                      BadCase{"listenWithTo", {"--listen", "A", "--to", "B"}},
                      BadCase{"callWithoutTo", {"--node", "C"}},
                      BadCase{"twoNodes", {"--listen", "A", "--node", "B"}},
                      BadCase{"waitWhenCalling", {"--node", "C", "--to", "A", "--wait", "3"}},
                      BadCase{"missingValue", {"--listen"}},
                      BadCase{"packetTooSmall", {"--listen", "A", "--packet", "6"}},
                      BadCase{"packetTooLarge", {"--listen", "A", "--packet", "65536"}},
                      BadCase{"packetNotANumber", {"--listen", "A", "--packet", "1k"}},
                      BadCase{"compressPacketTooLarge",
                              {"--listen", "A", "--compress", "--packet", "6145"}},
                      BadCase{"waitNegative", {"--listen", "A", "--wait", "-1"}},
                      BadCase{"unknown", {"--listen", "A", "--fast"}},
                      BadCase{"nodeReadAsOption", {"--listen", "/N:other"}},
                      BadCase{"partnerReadAsResponseFile", {"--node", "C", "--to", "@file"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CompressCase {
    const char* name;
    std::vector<std::string> arguments;
    // Also true for --compress-always, which needs no --compress beside it.
    bool compress;
    bool compressAlways;
    size_t packetLength;       // marked packets under compression
    size_t plainPacketLength;  // plain ones
};

void PrintTo(const CompressCase& c, std::ostream* out) {
    *out << c.name;
}

class CompressArguments : public ::testing::TestWithParam<CompressCase> {};

// --compress marks packets when that pays and keeps plain ones large;
// --compress-always marks every one; --packet sets both sizes.
TEST_P(CompressArguments, SetTheMarkingAndBothPacketSizes) {
    const CompressCase& c = GetParam();
    Options options;
    std::string why;
    // A complete call on its own, so the rows list only the compression and packet options that
    // they vary.
    std::vector<std::string> arguments = {"--node", "C", "--to", "A"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ASSERT_TRUE(parseOptions(arguments, &options, &why)) << why;
    EXPECT_EQ(options.compress, c.compress);
    EXPECT_EQ(options.compressAlways, c.compressAlways);
    EXPECT_EQ(options.packetLength, c.packetLength);
    EXPECT_EQ(options.plainPacketLength, c.plainPacketLength);
}

// The two sizes differ only for --compress without --packet: 6144 for marked packets, 65535 for
// plain ones. Adding --packet 4000 brings both to 4000.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompressArguments,
    ::testing::Values(
        CompressCase{"none", {}, false, false, 65535, 65535},
        CompressCase{"nonePacket", {"--packet", "100"}, false, false, 100, 100},
        CompressCase{"whenItPays", {"--compress"}, true, false, 6144, 65535},
        CompressCase{
            "whenItPaysPacket", {"--compress", "--packet", "4000"}, true, false, 4000, 4000},
        CompressCase{"always", {"--compress-always"}, true, true, 6144, 6144},
        CompressCase{"alwaysPacket", {"--packet", "7", "--compress-always"}, true, true, 7, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZvcatOptions, CompressAlwaysKeepsTheCompressedPacketLimit) {
    Options options;
    std::string why;
    // 6145 is valid for plain packets, so the refusal has to come from the compressed limit, here
    // without --compress on the line.
    EXPECT_FALSE(
        parseOptions({"--listen", "A", "--compress-always", "--packet", "6145"}, &options, &why));
    EXPECT_FALSE(why.empty());
}

TEST(ZvcatProtocol, CountPacketsRoundTrip) {
    // All eight bytes of the count differ, so a swapped or lost byte would change the value read
    // back.
    const std::vector<uint8_t> packet = buildCountPacket(kKindFin, 0x0102030405060708ull);
    ASSERT_EQ(packet.size(), tools::kPacketHeaderLength + 8);
    // The length field at the front covers the whole packet, header included, not just the count.
    EXPECT_EQ(tools::getU16(packet.data()), packet.size());
    EXPECT_EQ(packet[2], kKindFin);
    uint64_t count = 0;
    // The count is read from byte 6, right behind the header; this literal must follow if the
    // header's length changes.
    ASSERT_TRUE(readCount(packet.data() + 6, 8, &count));
    EXPECT_EQ(count, 0x0102030405060708ull);
    // A body shorter than eight bytes is refused, even an empty one, rather than read as a smaller
    // number.
    EXPECT_FALSE(readCount(packet.data() + 6, 7, &count));
    EXPECT_FALSE(readCount(packet.data() + 6, 0, &count));
}

TEST(ProgressText, BytesAndRates) {
    // Units step by 1000, not 1024. 999999 is the rounding edge: as kilobytes with one decimal it
    // would read 1000.0 kB, so it has to move up to 1.0 MB.
    const std::pair<uint64_t, const char*> sizes[] = {
        {0, "0 B"},          {999, "999 B"},     {1000, "1.0 kB"},
        {1500000, "1.5 MB"}, {999999, "1.0 MB"}, {12000000000ull, "12.0 GB"},
    };
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(formatBytes(bytes), text) << bytes;
    }
    EXPECT_EQ(formatProgress(2000000, 0, 2.0), "sent 2.0 MB, received 0 B, 1.0 MB/s");
    // The rate adds both directions: 1000000 + 500000 bytes in 0.5 s make 3000000 bytes a second,
    // shown as 3.0 MB/s.
    EXPECT_EQ(formatSummary(1000000, 500000, 0.5),
              "sent 1000000 bytes, received 500000 bytes in 0.50 s (3.0 MB/s)");
    // With no time elapsed there is no rate to divide out, so a dash takes its place.
    EXPECT_EQ(formatProgress(1, 1, 0), "sent 1 B, received 1 B, - MB/s");
}

}  // namespace
}  // namespace zv::zvcat
