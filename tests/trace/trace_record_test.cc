// The trace record format and file names, byte for byte, and the writer's
// files in the current directory.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/thread.h"
#include "tests/trace/scratch_directory.h"
#include "trace/trace_writer.h"

namespace {

using zv::testsupport::ScratchDirectory;
using zv::trace::formatTraceRecord;
using zv::trace::TRACE_COM;
using zv::trace::TRACE_RCV;
using zv::trace::TRACE_SND;
using zv::trace::traceFileName;
using zv::trace::writeTrace;

// The values wrap after 255, so byte 256 is 00 again and byte 65534 is FE. This makes the expected
// dump at any offset easy to work out.
std::vector<uint8_t> countingBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(i);
    }
    return bytes;
}

struct RecordCase {
    const char* name;
    const char* message;
    std::vector<uint8_t> data;
    // When false, the formatter gets a null pointer. The flag is needed because an empty vector's
    // data() may or may not be null, and the two lead to different records.
    bool withData;
    // Handed over as it stands, not taken from data.size(). With data present it must not exceed
    // the vector's size, or the formatter could read past the end.
    uint32_t length;
    uint32_t id;
    // Only the low 16 bits count, read as an unsigned number.
    int32_t dumpLimit;
    std::string expected;
};

// Listed by its case name, not by its bytes.
void PrintTo(const RecordCase& c, std::ostream* out) {
    *out << c.name;
}

class TraceRecordFormat : public ::testing::TestWithParam<RecordCase> {};

TEST_P(TraceRecordFormat, IsByteExact) {
    const RecordCase& c = GetParam();
    std::string record = formatTraceRecord(c.message, c.withData ? c.data.data() : nullptr,
                                           c.length, c.id, c.dumpLimit);
    EXPECT_EQ(record, c.expected);
}

// A full line has a line end in place of the space after its sixteenth byte. A shorter last line
// keeps the space after its last byte, as in "10 ".
const std::string kSixteen = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n";

// A record is two line ends, ">" and the message, and a line end. With a data pointer there follow
// the id in ten decimal digits, minlen, the dump and two closing line ends. minlen is the smaller
// of the length and the low 16 bits of the limit: length 20 with limit 0x12340010 gives min(20,
// 16) = 16, limit 0x10000 gives 0, and limit -1 counts as 65535, so two bytes are dumped whole.
// The pointer decides, not the length: without it a length of 99 is ignored, while a pointer with
// length 0 still yields the id and minlen lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceRecordFormat,
    ::testing::Values(
        RecordCase{"WithoutData",
                   "ZVOpen succeeded.",
                   {},
                   false,
                   0,
                   0,
                   0xFFFF,
                   "\n\n>ZVOpen succeeded.\n"},
        RecordCase{"WithoutDataIgnoresLengthAndId",
                   "ZVSend starting.",
                   {},
                   false,
                   99,
                   12,
                   0xFFFF,
                   "\n\n>ZVSend starting.\n"},
        RecordCase{"SixteenBytesMakeOneFullLine", "ZVSend succeeded.", countingBytes(16), true, 16,
                   7, 0xFFFF,
                   "\n\n>ZVSend succeeded.\n id = 0000000007\nminlen = 16\n" + kSixteen + "\n\n"},
        RecordCase{"SeventeenthByteStartsASecondLine", "m", countingBytes(17), true, 17, 1, 0xFFFF,
                   "\n\n>m\n id = 0000000001\nminlen = 17\n" + kSixteen + "10 \n\n"},
        RecordCase{"ThirtyTwoBytesMakeTwoFullLines", "m", countingBytes(32), true, 32, 2, 0xFFFF,
                   "\n\n>m\n id = 0000000002\nminlen = 32\n" + kSixteen +
                       "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F\n\n\n"},
        RecordCase{"UpperBitsOfTheLimitAreIgnored", "m", countingBytes(20), true, 20, 3, 0x12340010,
                   "\n\n>m\n id = 0000000003\nminlen = 16\n" + kSixteen + "\n\n"},
        RecordCase{"LimitWithOnlyUpperBitsDumpsNothing", "m", countingBytes(20), true, 20, 3,
                   0x10000, "\n\n>m\n id = 0000000003\nminlen = 0\n\n\n"},
        RecordCase{"NegativeLimitUsesItsLowBits",
                   "m",
                   {0xAB, 0xCD},
                   true,
                   2,
                   4,
                   -1,
                   "\n\n>m\n id = 0000000004\nminlen = 2\nAB CD \n\n"},
        RecordCase{"LimitZeroShowsIdAndMinlenOnly", "ZVReceive succeeded.", countingBytes(8), true,
                   8, 5, 0, "\n\n>ZVReceive succeeded.\n id = 0000000005\nminlen = 0\n\n\n"},
        RecordCase{"LengthBelowTheLimitBoundsTheDump",
                   "m",
                   {0xDE, 0xAD, 0xBE, 0xEF, 0x99},
                   true,
                   3,
                   6,
                   100,
                   "\n\n>m\n id = 0000000006\nminlen = 3\nDE AD BE \n\n"},
        RecordCase{"LimitBelowTheLengthBoundsTheDump",
                   "m",
                   {0x01, 0x02, 0x03},
                   true,
                   3,
                   6,
                   2,
                   "\n\n>m\n id = 0000000006\nminlen = 2\n01 02 \n\n"},
        RecordCase{"EmptyDataPointerWithZeroLength",
                   "m",
                   {0x01},
                   true,
                   0,
                   0,
                   0xFFFF,
                   "\n\n>m\n id = 0000000000\nminlen = 0\n\n\n"},
        RecordCase{"LargestIdHasTenDigits",
                   "m",
                   {0x7F},
                   true,
                   1,
                   4294967295u,
                   0xFFFF,
                   "\n\n>m\n id = 4294967295\nminlen = 1\n7F \n\n"},
        RecordCase{"HexDigitsAreUpperCase",
                   "m",
                   {0xFF, 0xA0, 0x0B},
                   true,
                   3,
                   0,
                   3,
                   "\n\n>m\n id = 0000000000\nminlen = 3\nFF A0 0B \n\n"},
        RecordCase{"NullMessageIsAnEmptyHeadline", nullptr, {}, false, 0, 0, 0, "\n\n>\n"}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

TEST(TraceRecordFormat, FullDumpOfTheLargestLimit) {
    std::vector<uint8_t> data = countingBytes(70000);
    // The length of 70000 is above the largest limit the low 16 bits can express, so the limit
    // cuts the dump at 65535 bytes.
    std::string record = formatTraceRecord("m", data.data(), 70000, 0, 0xFFFF);
    std::string head = "\n\n>m\n id = 0000000000\nminlen = 65535\n";
    ASSERT_EQ(record.compare(0, head.size(), head), 0);
    // 65535 bytes of three characters each, then the two closing line ends;
    // 65535 = 4095 full lines and 15 bytes, so the dump ends "FE " (byte 65534).
    EXPECT_EQ(record.size(), head.size() + 65535 * 3 + 2);
    // The last line holds only 15 bytes, so it keeps its trailing space, and the two closing line
    // ends follow directly.
    EXPECT_EQ(record.substr(record.size() - 5), "FE \n\n");
    // The first 15 bytes take 15 * 3 = 45 characters, so offset 45 is the sixteenth byte, 0F. Its
    // line end and the first digit of 10 on the next line come after it.
    EXPECT_EQ(record.substr(head.size() + 45, 4), "0F\n1");
}

struct NameCase {
    const char* name;
    uint32_t kind;
    uint32_t processId;
    const char* expected;
};

// Listed by its case name, not by its bytes.
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class TraceFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(TraceFileName, CarriesKindAndProcessId) {
    EXPECT_EQ(traceFileName(GetParam().kind, GetParam().processId), GetParam().expected);
}

// The process id is written in upper-case hex, padded with zeros to five digits but never cut: 5
// becomes 00005, while 0x7FFFFFFF keeps its eight digits. The kind is reduced to its low 16 bits
// first, so 0x10001 counts as 1 and names the SND file, whereas 0x10003 counts as 3, which is no
// known kind and gives an empty name.
INSTANTIATE_TEST_SUITE_P(
    Cases, TraceFileName,
    ::testing::Values(NameCase{"Com", TRACE_COM, 0x1234, "GLTCOM01234.TRC"},
                      NameCase{"Snd", TRACE_SND, 0xABCDE, "GLTSNDABCDE.TRC"},
                      NameCase{"Rcv", TRACE_RCV, 5, "GLTRCV00005.TRC"},
                      NameCase{"MoreThanFiveDigits", TRACE_COM, 0x7FFFFFFF, "GLTCOM7FFFFFFF.TRC"},
                      NameCase{"HexIsUpperCase", TRACE_RCV, 0xfade, "GLTRCV0FADE.TRC"},
                      NameCase{"OnlyLow16BitsOfTheKind", 0x10001, 5, "GLTSND00005.TRC"},
                      NameCase{"KindThree", 3, 5, ""}, NameCase{"KindFFFF", 0xFFFF, 5, ""},
                      NameCase{"KindWithHighBitsAndUnknownLowBits", 0x10003, 5, ""}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// The writer puts its files in the current directory, so each test runs inside a scratch
// directory. GoogleTest builds a new fixture object per test, so appended records cannot carry
// over from one test to the next.
class TraceWriter : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no trace files are written to
    // the directory the tests were started from.
    void SetUp() override { ASSERT_TRUE(scratch_.enter()); }

    std::string fileFor(uint32_t kind) const {
        // The name depends on the running process, so it has to be computed here and cannot be a
        // fixed string.
        return traceFileName(kind, zv::platform::processId());
    }

    ScratchDirectory scratch_;
};

TEST_F(TraceWriter, EachKindWritesItsOwnFileInTheCurrentDirectory) {
    const std::vector<uint8_t> data = countingBytes(20);
    for (uint32_t kind : {TRACE_COM, TRACE_SND, TRACE_RCV}) {
        // Adding the kind to the id makes the three records differ, so a record that landed in the
        // wrong file would fail the content check below.
        writeTrace(kind, "record", data.data(), 20, kind + 100, 0xFFFF);
    }
    // entries() returns sorted names, hence COM, RCV, SND and not the order in which the files
    // were written.
    std::vector<std::string> expectedNames = {fileFor(TRACE_COM), fileFor(TRACE_RCV),
                                              fileFor(TRACE_SND)};
    EXPECT_EQ(scratch_.entries(), expectedNames);
    for (uint32_t kind : {TRACE_COM, TRACE_SND, TRACE_RCV}) {
        std::string content;
        ASSERT_TRUE(scratch_.read(fileFor(kind), &content));
        // The format itself is pinned by the cases above, so here it is enough that the file holds
        // exactly what formatTraceRecord returns.
        EXPECT_EQ(content, formatTraceRecord("record", data.data(), 20, kind + 100, 0xFFFF));
    }
}

TEST_F(TraceWriter, RecordsAreAppendedToWhatTheFileHolds) {
    {
        FILE* file = fopen(fileFor(TRACE_SND).c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs("earlier run\n", file);
        // Closing flushes the text to disk. It has to happen before writeTrace appends, or the
        // earlier line could arrive after the records.
        fclose(file);
    }
    const uint8_t packet[] = {0x11, 0x22};
    writeTrace(TRACE_SND, "ZVSend starting.", nullptr, 0, 0, 0xFFFF);
    writeTrace(TRACE_SND, "ZVSend succeeded.", packet, 2, 9, 0xFFFF);
    std::string content;
    ASSERT_TRUE(scratch_.read(fileFor(TRACE_SND), &content));
    // The blank lines between the parts come from the two line ends that open each record; the
    // writer adds no separator of its own.
    EXPECT_EQ(content,
              "earlier run\n\n\n>ZVSend starting.\n\n\n>ZVSend succeeded.\n id = 0000000009\n"
              "minlen = 2\n11 22 \n\n");
}

TEST_F(TraceWriter, KindsOtherThanTheThreeWriteNothing) {
    const uint8_t packet[] = {1, 2, 3};
    // 0x10003 and 0xFFFFFFFF reduce to 3 and 0xFFFF in their low 16 bits, so they are as unknown
    // as the plain values.
    for (uint32_t kind : {3u, 4u, 0xFFFFu, 0x10003u, 0xFFFFFFFFu}) {
        writeTrace(kind, "nothing", packet, 3, 1, 0xFFFF);
        writeTrace(kind, "nothing", nullptr, 0, 0, 0xFFFF);
    }
    // Not even an empty file may appear.
    EXPECT_TRUE(scratch_.entries().empty());
}

TEST_F(TraceWriter, KindIsTakenAsItsLow16Bits) {
    // 0x20002 has 2 in its low 16 bits, the kind of the RCV file.
    writeTrace(0x20002, "low bits", nullptr, 0, 0, 0);
    std::string content;
    ASSERT_TRUE(scratch_.read(fileFor(TRACE_RCV), &content));
    EXPECT_EQ(content, "\n\n>low bits\n");
}

TEST_F(TraceWriter, AFileThatCannotBeOpenedIsSkippedSilently) {
    // A directory in the file's place makes the open fail.
    ASSERT_EQ(mkdir(fileFor(TRACE_COM).c_str(), 0700), 0);
    writeTrace(TRACE_COM, "lost", nullptr, 0, 0, 0);
    // The directory is still the only entry, so the writer made no file under another name.
    EXPECT_EQ(scratch_.entries(), std::vector<std::string>{fileFor(TRACE_COM)});
    // The other kinds are not affected.
    writeTrace(TRACE_SND, "kept", nullptr, 0, 0, 0);
    std::string content;
    ASSERT_TRUE(scratch_.read(fileFor(TRACE_SND), &content));
    EXPECT_EQ(content, "\n\n>kept\n");
}

TEST_F(TraceWriter, ALargeRecordArrivesWhole) {
    std::vector<uint8_t> data = countingBytes(65535);
    writeTrace(TRACE_RCV, "big", data.data(), 65535, 1, 0xFFFF);
    writeTrace(TRACE_RCV, "after", nullptr, 0, 0, 0);
    std::string content;
    ASSERT_TRUE(scratch_.read(fileFor(TRACE_RCV), &content));
    // The dump alone is 65535 * 3 = 196605 characters. The short record must start right behind
    // it, so a cut or doubled part of the large one would break the comparison.
    EXPECT_EQ(content, formatTraceRecord("big", data.data(), 65535, 1, 0xFFFF) + "\n\n>after\n");
}

}  // namespace
