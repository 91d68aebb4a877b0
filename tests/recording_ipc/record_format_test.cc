// The recorder's reading of buffers and its log lines, on hand-made buffers,
// and its drop rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/recording_ipc/record_format.h"
#include "tests/recording_ipc/recording_control.h"

namespace zv::recording {
namespace {

// A request from SRC to DST, sequence 5, correlation id 300, items "abc" and
// 01 00 00 00: the messaging format's own worked example.
const std::vector<uint8_t> kExampleRequest = {
    0x37, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x04, 0x00, 0x20, 0x00, 0x04, 0x00,
    0x24, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x28, 0x00, 0x30, 0x00,
    0x2C, 0x01, 0x00, 0x00, 0x53, 0x52, 0x43, 0x00, 0x44, 0x53, 0x54, 0x00, 0x03, 0x00,
    0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x01, 0x00, 0x00, 0x00};

// Its reply with status 0 and no items, built by DST.
const std::vector<uint8_t> kExampleReply = {
    0x28, 0x00, 0x00, 0x00, 0x20, 0x00, 0x01, 0x00, 0x04, 0x00, 0x20, 0x00, 0x04, 0x00,
    0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x28, 0x00,
    0x2C, 0x01, 0x00, 0x00, 0x44, 0x53, 0x54, 0x00, 0x53, 0x52, 0x43, 0x00};

// Offsets behind the expected line: the 32-byte header is followed by the names at 32 and 36, the
// length table at 40 and the item data at 48. The table holds 3 and 4, so the items are bytes 48
// to 50 and 51 to 54, which ends exactly at the total of 55 (0x37).
TEST(RecorderFormat, ExampleRequestGivesItsFieldsAndItems) {
    const BufferSummary summary =
        summarizeBuffer(kExampleRequest.data(), kExampleRequest.size(), 16);
    ASSERT_TRUE(summary.wellFormed);
    EXPECT_EQ(summary.kind, kKindRequest);
    EXPECT_EQ(summary.sequenceOrStatus, 5u);
    EXPECT_EQ(summary.correlationId, 300u);
    EXPECT_EQ(formatRecord("out", "SRC", summary, "accepted"),
              "out node=SRC kind=0 sequenceOrStatus=5 corr=300 from=SRC to=DST items=2 "
              "item=3:616263 item=4:01000000 result=accepted\n");
}

// A null result leaves the result field out of the line altogether, which is how inbound buffers
// are logged.
TEST(RecorderFormat, ReplyWithoutItemsAndWithoutResult) {
    const BufferSummary summary = summarizeBuffer(kExampleReply.data(), kExampleReply.size(), 16);
    ASSERT_TRUE(summary.wellFormed);
    EXPECT_EQ(formatRecord("in", "SRC", summary, nullptr),
              "in node=SRC kind=1 sequenceOrStatus=0 corr=300 from=DST to=SRC items=0\n");
}

// Byte 6 is the low byte of the kind, and bytes 24 to 27 hold the offsets of the length table and
// of the data. With an item count of 0 neither offset is used to find anything, so zeros there
// must not make the buffer malformed.
TEST(RecorderFormat, EchoReplyWithZeroTableOffsetsIsWellFormed) {
    std::vector<uint8_t> echo = kExampleReply;
    echo[6] = 3;
    echo[24] = echo[25] = echo[26] = echo[27] = 0;
    const BufferSummary summary = summarizeBuffer(echo.data(), echo.size(), 16);
    EXPECT_TRUE(summary.wellFormed);
    EXPECT_EQ(summary.kind, kKindEchoReply);
    EXPECT_TRUE(summary.items.empty());
}

// The limit cuts only the hex text. With a limit of 2 the three-byte item shows two bytes, yet its
// length still reads 3, so a log line tells how much was really sent.
TEST(RecorderFormat, HexPrefixIsBoundedButLengthIsWhole) {
    const BufferSummary summary =
        summarizeBuffer(kExampleRequest.data(), kExampleRequest.size(), 2);
    ASSERT_EQ(summary.items.size(), 2u);
    EXPECT_EQ(summary.items[0].length, 3u);
    EXPECT_EQ(summary.items[0].hex, "6162");
    EXPECT_EQ(summary.items[1].hex, "0100");
}

struct MalformedCase {
    const char* what;
    size_t offset;  // byte to change, or SIZE_MAX to cut the buffer short
    uint8_t value;
};

// Each case breaks one rule of the good request by changing a single byte. A table at 0x36 (54)
// would need 8 bytes but only one is left before 55; a second item of 5 makes 3 + 5 = 8 bytes
// where the data has 7; nine items would need a 36-byte table from offset 40, ending at 76.
TEST(RecorderFormat, BuffersThatDoNotFitTheirOwnLengthsAreMalformed) {
    const MalformedCase cases[] = {
        {"shorter than its totalLength", SIZE_MAX, 0},
        {"header length not 32", 4, 0x21},
        {"sender name unterminated", 35, 'X'},
        {"addressee name offset outside", 14, 0xF0},
        {"length table outside", 24, 0x36},
        {"item longer than the data", 44, 0x05},
        {"item count beyond the table", 22, 0x09},
    };
    for (const MalformedCase& c : cases) {
        std::vector<uint8_t> bytes = kExampleRequest;
        size_t available = bytes.size();
        if (c.offset == SIZE_MAX) {
            // The bytes stay as they are and only the stated size shrinks, to 54 against a
            // totalLength of 55.
            available -= 1;
        } else {
            bytes[c.offset] = c.value;
        }
        const BufferSummary summary = summarizeBuffer(bytes.data(), available, 16);
        EXPECT_FALSE(summary.wellFormed) << c.what;
        EXPECT_NE(formatRecord("in", "N", summary, nullptr).find("kind=malformed"),
                  std::string::npos)
            << c.what;
    }
    // One byte less than the fixed 32-byte header.
    EXPECT_FALSE(summarizeBuffer(kExampleRequest.data(), 31, 16).wellFormed);
}

// The log separates its fields with spaces, so a name holding one would split a field. The percent
// sign is escaped as well, or a name that already contains "%20" would read the same as one with a
// space.
TEST(RecorderFormat, NamesNeverHoldWhiteSpace) {
    EXPECT_EQ(escapeName("HOST1::NODE 1%"), "HOST1::NODE%201%25");
    EXPECT_EQ(escapeName(std::string("a\tb\x80", 4)), "a%09b%80");
}

struct DropCase {
    const char* text;
    bool ok;
    std::vector<DropRule> rules;
};

// An explicit count of 0 is refused because 0 is the stored form of "every reply", which is
// written by leaving the count out. 4294967296 has ten digits and so passes the length check, but
// is one above the largest uint32_t. A trailing comma leaves an empty last entry, which is refused
// too.
TEST(RecorderDropRules, ParsesSequencesAndCounts) {
    const DropCase cases[] = {
        {"1", true, {{1, 0}}},
        {"2x3,5", true, {{2, 3}, {5, 0}}},
        {"4294967295x1", true, {{4294967295u, 1}}},
        {"", false, {}},
        {"x2", false, {}},
        {"1x0", false, {}},
        {"1,", false, {}},
        {"1 x2", false, {}},
        {"4294967296", false, {}},
    };
    for (const DropCase& c : cases) {
        std::vector<DropRule> rules;
        std::string why;
        EXPECT_EQ(parseDropRules(c.text, &rules, &why), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.text;
            continue;
        }
        // Must be an ASSERT: the loop below indexes both vectors by the size of one.
        ASSERT_EQ(rules.size(), c.rules.size()) << c.text;
        for (size_t i = 0; i < rules.size(); ++i) {
            EXPECT_EQ(rules[i].sequence, c.rules[i].sequence) << c.text;
            EXPECT_EQ(rules[i].count, c.rules[i].count) << c.text;
        }
    }
}

// Builds a summary without any bytes behind it. The items are empty placeholders, since
// RecordingControl looks only at how many there are.
BufferSummary message(uint16_t kind, uint32_t value, uint32_t correlationId, size_t items) {
    BufferSummary summary;
    summary.wellFormed = true;
    summary.kind = kind;
    summary.sequenceOrStatus = value;
    summary.correlationId = correlationId;
    summary.items.resize(items);
    return summary;
}

// The control is one object for the whole process and keeps its counts between tests, so each test
// uses its own correlation ids and sequences. The requests are noted first because a reply carries
// only a correlation id, through which its sequence is found. The three calls that return false
// early must not use up the count of 2; replies 101 and 103 do.
TEST(RecorderControl, DropsOnlyTheCountedRepliesToTheNamedSequence) {
    RecordingControl& control = RecordingControl::instance();
    control.setDropRules({{7, 2}});
    control.noteArrival(message(kKindRequest, 7, 101, 1));
    control.noteArrival(message(kKindRequest, 8, 102, 1));
    control.noteArrival(message(kKindRequest, 7, 103, 1));
    control.noteArrival(message(kKindRequest, 7, 104, 1));
    EXPECT_FALSE(control.shouldDrop(message(kKindReply, 0, 102, 0)));  // another sequence
    EXPECT_FALSE(control.shouldDrop(message(kKindEchoReply, 0, 101, 0)));
    EXPECT_FALSE(control.shouldDrop(message(kKindReply, 0, 999, 0)));  // unknown request
    EXPECT_TRUE(control.shouldDrop(message(kKindReply, 0, 101, 0)));
    EXPECT_TRUE(control.shouldDrop(message(kKindReply, 0, 103, 0)));
    EXPECT_FALSE(control.shouldDrop(message(kKindReply, 0, 104, 0)));  // the third goes
}

// Four items starting at 0xFFFFFFFE are numbered FFFFFFFE, FFFFFFFF, 0 and 1, so 2 is the first
// number outside. A timeout of 0 makes each wait check its condition and return at once, which
// keeps the false cases from costing time.
TEST(RecorderControl, ItemArrivalCoversEveryNumberOfARequestAcrossTheWrap) {
    RecordingControl& control = RecordingControl::instance();
    control.noteArrival(message(kKindRequest, 0xFFFFFFFEu, 201, 4));  // items ...FE, FF, 0, 1
    EXPECT_TRUE(control.waitItemArrived(0xFFFFFFFFu, 0));
    EXPECT_TRUE(control.waitItemArrived(1, 0));
    EXPECT_FALSE(control.waitItemArrived(2, 0));
    EXPECT_TRUE(control.waitArrived(kKindRequest, true, 0xFFFFFFFEu, 1, 0));
    EXPECT_FALSE(control.waitArrived(kKindRequest, true, 0xFFFFFFFEu, 2, 0));
}

}  // namespace
}  // namespace zv::recording
