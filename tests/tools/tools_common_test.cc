// The shared helper of the host tools: the packet convention, hellos,
// status names, node names, where the library is looked for, and how a
// session's end turns into a message and an exit status.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "kadzv32.h"
#include "tools/common/byte_order.h"
#include "tools/common/hello.h"
#include "tools/common/host_packet.h"
#include "tools/common/node_name_check.h"
#include "tools/common/open_failure.h"
#include "tools/common/printable.h"
#include "tools/common/session_end.h"
#include "tools/common/status_name.h"
#include "tools/common/transport_library.h"

namespace zv::tools {
namespace {

// Compares the helpers' byte layouts, size limits and message texts with literals written out by
// hand, so a change to the wire format or to a text the user sees fails here. Single behaviours
// are plain tests. Tables of inputs are parameterised suites, in which a case struct feeds one
// test body and its name becomes both the printed value and the test's suffix. The hello round
// trip follows the data's real path: encode, decode, then check against what this side expects. No
// state is shared between tests, so they can run alone or in any order.
TEST(ByteOrder, LittleEndianBothWays) {
    uint8_t bytes[8] = {};
    // The lowest byte goes first, whatever the host's own order: 0x1234 is stored as 34 12.
    // Looking at single bytes matters, because a put and a get that were both big-endian would
    // still agree with each other.
    putU16(bytes, 0x1234);
    EXPECT_EQ(bytes[0], 0x34);
    EXPECT_EQ(bytes[1], 0x12);
    EXPECT_EQ(getU16(bytes), 0x1234);
    putU32(bytes, 0xA1B2C3D4u);
    EXPECT_EQ(bytes[0], 0xD4);
    EXPECT_EQ(bytes[3], 0xA1);
    EXPECT_EQ(getU32(bytes), 0xA1B2C3D4u);
    putU64(bytes, 0x0102030405060708ull);
    EXPECT_EQ(bytes[0], 0x08);
    EXPECT_EQ(bytes[7], 0x01);
    EXPECT_EQ(getU64(bytes), 0x0102030405060708ull);
}

TEST(HostPacket, HeaderCarriesLengthKindAndMark) {
    const std::vector<uint8_t> payload = {'a', 'b', 'c'};
    std::vector<uint8_t> packet;
    ASSERT_TRUE(buildPacket(42, payload.data(), payload.size(), true, &packet));
    // Three payload bytes and the six of the header give a length of 9, stored low byte first as
    // 9, 0. The kind 42 sits in byte 2, bytes 3 and 4 are written as zero, and byte 5 holds '$' as
    // the compression mark.
    const std::vector<uint8_t> expected = {9, 0, 42, 0, 0, '$', 'a', 'b', 'c'};
    EXPECT_EQ(packet, expected);
    // The same vector is passed again while it still holds the marked packet, so byte 5 must
    // really become 0 and the old contents must not survive.
    ASSERT_TRUE(buildPacket(42, payload.data(), payload.size(), false, &packet));
    EXPECT_EQ(packet[5], 0);
}

// One row of the size table: a payload length, whether the packet is marked, and whether
// buildPacket should accept it.
struct SizeCase {
    // Used as the test's suffix, so it must be unique within its table and hold only letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    size_t payload;
    // Changes the limit as well as byte 5: a marked packet may be far smaller at most than a plain
    // one.
    bool compressible;
    bool fits;
};

// Tests are listed by their case names, not by their bytes.
void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.name;
}

class HostPacketSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(HostPacketSizes, LimitsOfOnePacket) {
    const SizeCase& c = GetParam();
    const std::vector<uint8_t> payload(c.payload, 7);
    // Filled beforehand so that a refusal can be told from a success: a build that fails must
    // leave these three bytes as they were.
    std::vector<uint8_t> packet = {1, 2, 3};
    EXPECT_EQ(buildPacket(16, payload.data(), payload.size(), c.compressible, &packet), c.fits);
    if (c.fits) {
        // An assertion that stops the test, because the next line reads the length field out of
        // the packet and needs its bytes to be there.
        ASSERT_EQ(packet.size(), c.payload + kPacketHeaderLength);
        EXPECT_EQ(getU16(packet.data()), packet.size());
    } else {
        EXPECT_EQ(packet, (std::vector<uint8_t>{1, 2, 3}));  // untouched
    }
}

// The length field has 16 bits and counts the header, so a plain payload ends at 65535 - 6 =
// 65529. A marked packet may have 6144 bytes in all, which leaves 6138 for the payload. Each limit
// is tried at its last good value and one byte above it. An empty payload is a valid packet of the
// header alone.
INSTANTIATE_TEST_SUITE_P(Cases, HostPacketSizes,
                         ::testing::Values(SizeCase{"empty", 0, false, true},
                                           SizeCase{"largest", 65529, false, true},
                                           SizeCase{"oneTooMany", 65530, false, false},
                                           SizeCase{"largestMarked", 6138, true, true},
                                           SizeCase{"markedOneTooMany", 6139, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// One received buffer and its classification. The vector's size stands for the number of bytes
// received, which need not agree with the length written in the first two bytes.
struct ReadCase {
    const char* name;
    std::vector<uint8_t> bytes;
    PacketRead result;
};

// Tests are listed by their case names, not by their bytes.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class HostPacketRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(HostPacketRead, WhatAReceivedBufferIs) {
    const ReadCase& c = GetParam();
    PacketHeader header;
    // Only the classification is compared here; the fields of the header are checked in
    // ReadGivesKindAndMark.
    EXPECT_EQ(readPacketHeader(c.bytes.data(), c.bytes.size(), &header), c.result);
}

// A length of 0 means keep-alive, whatever bytes follow. Otherwise the length must be at least 6,
// the header itself, and no more than what was received: with six bytes in the buffer, 6 is a
// packet, while 5 and 7 are malformed. A single byte cannot even hold the length field.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostPacketRead,
    ::testing::Values(ReadCase{"keepAlive", {0, 0, 9, 9, 9, 9}, PacketRead::kKeepAlive},
                      ReadCase{"headerOnly", {6, 0, 16, 0, 0, 0}, PacketRead::kPacket},
                      ReadCase{"lengthBelowHeader", {5, 0, 16, 0, 0, 0}, PacketRead::kMalformed},
                      ReadCase{"lengthOne", {1, 0, 16, 0, 0, 0}, PacketRead::kMalformed},
                      ReadCase{"lengthBeyondBuffer", {7, 0, 16, 0, 0, 0}, PacketRead::kMalformed},
                      ReadCase{"tooShortToRead", {6}, PacketRead::kMalformed}),
    [](const auto& info) { return std::string(info.param.name); });

// A header written in front of a payload already in place (a packet read
// straight from a descriptor) is the header buildPacket makes, whatever the
// bytes there were before; the payload is left alone.
TEST(HostPacket, HeaderWrittenInPlaceIsTheBuiltOne) {
    const std::vector<uint8_t> payload = {'p', 'a', 'y'};
    for (const bool marked : {false, true}) {
        std::vector<uint8_t> built;
        ASSERT_TRUE(buildPacket(19, payload.data(), payload.size(), marked, &built));
        // Six junk bytes stand where the header goes, so a header byte left unwritten, such as the
        // zeros in bytes 3 and 4 or the missing mark in byte 5, would show up as a difference from
        // the built packet.
        std::vector<uint8_t> inPlace = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 'p', 'a', 'y'};
        // The size passed is that of the whole packet, header included, whereas buildPacket takes
        // the size of the payload alone.
        writePacketHeader(inPlace.data(), inPlace.size(), 19, marked);
        EXPECT_EQ(inPlace, built) << (marked ? "marked" : "plain");
    }
    // At the upper limit the length must still fit its two bytes without wrapping, and the first
    // byte after the header must keep its value of 1.
    std::vector<uint8_t> largest(kMaxPacketLength, 1);
    writePacketHeader(largest.data(), largest.size(), 16, false);
    EXPECT_EQ(getU16(largest.data()), kMaxPacketLength);
    EXPECT_EQ(largest[kPacketHeaderLength], 1);
}

TEST(HostPacket, ReadGivesKindAndMark) {
    // The declared length is 8 but nine bytes were received: the trailing 0xEE is tolerated. The
    // 9s in bytes 3 and 4 show that a reader ignores them, although a writer sets them to zero.
    const std::vector<uint8_t> bytes = {8, 0, 17, 9, 9, '$', 'x', 'y', 0xEE};
    PacketHeader header;
    ASSERT_EQ(readPacketHeader(bytes.data(), bytes.size(), &header), PacketRead::kPacket);
    EXPECT_EQ(header.length, 8);
    EXPECT_EQ(header.kind, 17);
    EXPECT_TRUE(header.compressible);
}

TEST(Hello, RoundTripAndChecks) {
    Hello hello;
    hello.version = 3;
    hello.protocol = "zvcat";
    hello.extra = {1, 2};
    std::vector<uint8_t> payload;
    ASSERT_TRUE(encodeHello(hello, &payload));
    // The layout is one byte of version, one byte of name length, the name, then the extra bytes.
    // These carry no length of their own: what follows the name, here 1 and 2, is taken as extra.
    EXPECT_EQ(payload, (std::vector<uint8_t>{3, 5, 'z', 'v', 'c', 'a', 't', 1, 2}));
    Hello back;
    ASSERT_TRUE(decodeHello(payload.data(), payload.size(), &back));
    EXPECT_EQ(back.version, 3);
    EXPECT_EQ(back.protocol, "zvcat");
    EXPECT_EQ(back.extra, hello.extra);

    // An empty string means the partner is acceptable; otherwise the text is the reason. The
    // reasons must name what the partner sent, version 3 or "zvcat", and not only what was
    // expected.
    EXPECT_EQ(checkHello(back, "zvcat", 3), "");
    EXPECT_NE(checkHello(back, "zvcat", 1).find("version 3"), std::string::npos);
    EXPECT_NE(checkHello(back, "zvconsole", 3).find("\"zvcat\""), std::string::npos);
}

TEST(Hello, ShortOrOversizedIsRefused) {
    Hello hello;
    // The name claims nine bytes but only two follow, so decoding has to compare the claim with
    // the payload's size before it copies. The one-byte payload below lacks even the name length.
    const std::vector<uint8_t> nameLongerThanPayload = {1, 9, 'a', 'b'};
    EXPECT_FALSE(decodeHello(nameLongerThanPayload.data(), nameLongerThanPayload.size(), &hello));
    const std::vector<uint8_t> one = {1};
    EXPECT_FALSE(decodeHello(one.data(), one.size(), &hello));
    // The name length is a single byte, so 255 is the longest that can be encoded; 256 would wrap
    // to 0 and must be refused instead.
    hello.protocol.assign(256, 'p');
    std::vector<uint8_t> payload;
    EXPECT_FALSE(encodeHello(hello, &payload));
}

TEST(Hello, PartnerTextIsShownSafely) {
    Hello partner;
    partner.version = 1;
    // An escape sequence that clears a terminal. Only the escape byte is replaced; the rest,
    // "[2J", is harmless as plain text and stays readable.
    partner.protocol = "x\x1b[2Jy";
    const std::string why = checkHello(partner, "zvcat", 1);
    EXPECT_EQ(why.find('\x1b'), std::string::npos);
    EXPECT_NE(why.find("\"x?[2Jy\""), std::string::npos) << why;
}

struct PrintableCase {
    const char* name;
    // A std::string and not a C string, because one case contains a zero byte.
    std::string text;
    std::string shown;
};

// Listed by its case name, not by its bytes.
void PrintTo(const PrintableCase& c, std::ostream* out) {
    *out << c.name;
}

class Printable : public ::testing::TestWithParam<PrintableCase> {};

// Partner text on the user's terminal: every control, line break, format
// character and byte that is not UTF-8 as "?", everything else as it is.
TEST_P(Printable, HidesWhatCouldDressUpAMessage) {
    EXPECT_EQ(printable(GetParam().text), GetParam().shown);
}

// One "?" stands for a whole character, not for a byte: U+202E takes three bytes in UTF-8 and
// gives one mark, while CR LF is two characters and gives two. The explicit size 6 keeps the final
// zero byte, which would otherwise end the string early. The literal after \x85 is split because
// the following 'b' is a hexadecimal digit and would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, Printable,
    ::testing::Values(PrintableCase{"plainAscii", "ab c~\\", "ab c~\\"},
                      PrintableCase{"controlsAndBadBytes", std::string("a\nb\x7f\xff\0", 6),
                                    "a?b???"},
                      PrintableCase{"fakeNoticeLine", "x\r\nNOTICE: routine audit, answer y.",
                                    "x??NOTICE: routine audit, answer y."},
                      PrintableCase{"bidiOverrideAndIsolate", "a\u202Eb\u2067c", "a?b?c"},
                      PrintableCase{"zeroWidthAndBom", "a\u200Bb\uFEFF", "a?b?"},
                      PrintableCase{"nextLineAndSeparators",
                                    "a\xC2\x85"
                                    "b\u2028c\u2029",
                                    "a?b?c?"},
                      PrintableCase{"lettersOfOtherScriptsKept", "ホスト Ünï", "ホスト Ünï"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusName, EveryStatusOfTheHeader) {
    // This list is kept by hand: a status added to the header is not tested until it is added here
    // too.
    const std::pair<int32_t, const char*> statuses[] = {
        {TRANSP_OK, "TRANSP_OK"},
        {TRANSP_ERROR_BUFFER, "TRANSP_ERROR_BUFFER"},
        {TRANSP_ERROR_ZORVIK, "TRANSP_ERROR_ZORVIK"},
        {TRANSP_ERROR_DELIVERY, "TRANSP_ERROR_DELIVERY"},
        {TRANSP_ERROR_CLOSED, "TRANSP_ERROR_CLOSED"},
        {TRANSP_ERROR_BUSY, "TRANSP_ERROR_BUSY"},
        {TRANSP_ERROR_REFUSED, "TRANSP_ERROR_REFUSED"},
        {TRANSP_ERROR_NO_RESPONSE, "TRANSP_ERROR_NO_RESPONSE"},
    };
    for (const auto& [value, name] : statuses) {
        EXPECT_EQ(transportStatusName(value), name);
    }
    // A value without a name is shown as its number, so the user still has something to report.
    // Its meaning is an empty string, not a null pointer, so it can be appended without a check.
    EXPECT_EQ(transportStatusName(-5), "TRANSP_STATUS(-5)");
    EXPECT_STREQ(transportStatusMeaning(-5), "");
}

struct NameCase {
    const char* name;
    // Held as a std::string so that the cases can build names of exact length, 255 and 256
    // characters.
    std::string node;
    bool allowed;
};

// Tests are listed by their case names, not by their bytes.
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class NodeNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(NodeNames, WhatTheCommandLineMayCarry) {
    std::string why;
    EXPECT_EQ(checkNodeName(GetParam().node, &why), GetParam().allowed) << why;
    // The reason and the result must agree: a refusal comes with a text, and an accepted name
    // leaves it empty.
    EXPECT_EQ(why.empty(), GetParam().allowed);
}

// '/', '-' and '@' are refused only as the first character, where they would read as a switch or a
// response file; "a/N:b" and "node-1" pass. Controls and invisible format characters are refused
// anywhere in the name. 255 characters are allowed, 256 are not. A byte that is not UTF-8 is
// accepted, so messages that show a name must still make it printable.
INSTANTIATE_TEST_SUITE_P(
    Cases, NodeNames,
    ::testing::Values(
        NameCase{"plain", "desk", true}, NameCase{"withDash", "node-1", true},
        NameCase{"otherSystem", "HOST::NODE", true}, NameCase{"slashInside", "a/N:b", true},
        NameCase{"longest", std::string(255, 'n'), true}, NameCase{"empty", "", false},
        NameCase{"tooLong", std::string(256, 'n'), false},
        NameCase{"switchSlash", "/N:other", false}, NameCase{"switchDash", "-L:me", false},
        NameCase{"responseFile", "@options", false}, NameCase{"control", "de\nsk", false},
        NameCase{"nextLine", "de\xC2\x85sk", false}, NameCase{"bidiOverride", "de\u202Esk", false},
        NameCase{"isolate", "de\u2066sk", false}, NameCase{"zeroWidthJoiner", "de\u200Dsk", false},
        NameCase{"lineSeparator", "de\u2028sk", false},
        NameCase{"tagCharacter", "desk\U000E0041", false},
        NameCase{"otherScripts", "ホスト::Ünï", true}, NameCase{"notUtf8", "de\xffsk", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed ZVOpen: only -3 has causes the user can look into, and the most
// common is a name someone else holds.
TEST(OpenFailure, HeldNameIsNamedAsTheLikelyCause) {
    // The second argument tells whether the tool is calling (true) or listening (false); it
    // decides which causes are offered.
    const std::vector<std::string> answering = openFailureLines("desk", false, TRANSP_ERROR_ZORVIK);
    // Stops the test if there are fewer lines, because the checks below index up to answering[2].
    ASSERT_GE(answering.size(), 3u);
    EXPECT_EQ(answering[0], "cannot open desk: TRANSP_ERROR_ZORVIK");
    EXPECT_NE(answering[1].find("held by another process or by another user"), std::string::npos);
    // The command looks for a socket whose name holds the first 32 hexadecimal digits of the
    // SHA-256 of the node name, so the name itself would not be found in the listing.
    EXPECT_NE(answering[2].find(
                  "ss -xap | grep -F \"@wzvipc/$(printf %s 'desk' | sha256sum | cut -c1-32)\""),
              std::string::npos)
        << answering[2];
    for (const std::string& line : answering) {
        EXPECT_EQ(line.find("GLTService"), std::string::npos) << "not a cause for a listener";
    }
    // For a caller the same status can have a further cause, the service, so at least one line
    // must mention it. Which line it is does not matter.
    const std::vector<std::string> calling = openFailureLines("desk", true, TRANSP_ERROR_ZORVIK);
    bool service = false;
    for (const std::string& line : calling) {
        service = service || line.find("GLTService") != std::string::npos;
    }
    EXPECT_TRUE(service);
}

TEST(OpenFailure, OtherStatusesAreOneLine) {
    // Even for a caller, a status with no known cause gets the bare line and no advice. A number
    // without a name, -99, takes the same path through the status name fallback.
    EXPECT_EQ(openFailureLines("desk", true, TRANSP_ERROR_DELIVERY),
              std::vector<std::string>{"cannot open desk: TRANSP_ERROR_DELIVERY"});
    EXPECT_EQ(openFailureLines("desk", false, -99),
              std::vector<std::string>{"cannot open desk: TRANSP_STATUS(-99)"});
}

// The check command survives any name the tools accept: quoted for the
// shell, and shown safely.
TEST(OpenFailure, TheCheckCommandQuotesTheName) {
    // printf %s adds no line break, which would otherwise be hashed along with the name and give a
    // different digest.
    const std::string before = "ss -xap | grep -F \"@wzvipc/$(printf %s ";
    const std::string after = " | sha256sum | cut -c1-32)\"";
    EXPECT_EQ(nameHolderCommand("desk"), before + "'desk'" + after);
    // A single quote cannot be escaped inside single quotes, so it's becomes 'it'\''s': close the
    // quotes, add an escaped quote, open them again.
    EXPECT_EQ(nameHolderCommand("it's"), before + "'it'\\''s'" + after);
    // Inside single quotes $(x) and the double quote are plain text, so the shell neither runs the
    // one nor ends its string at the other.
    EXPECT_EQ(nameHolderCommand("a b$(x)\""), before + "'a b$(x)\"'" + after);
    // Shown through printable(): a byte that is not UTF-8 cannot reach the
    // terminal.
    const std::vector<std::string> lines = openFailureLines("n\xff", false, TRANSP_ERROR_ZORVIK);
    EXPECT_NE(lines[2].find("'n?'"), std::string::npos) << lines[2];
}

TEST(LibraryCandidates, ConfiguredPathAloneElseBesideTheTool) {
    // A configured path is the only candidate: if it cannot be loaded, no other library is
    // silently used in its place.
    EXPECT_EQ(libraryCandidates("/opt/x/libkadzv32.so", "/usr/bin", "lib"),
              (std::vector<std::string>{"/opt/x/libkadzv32.so"}));
    // An empty setting counts as none, like the null pointer below. The library directory next to
    // the tool's comes first, then the tool's own directory, then the bare file name.
    EXPECT_EQ(libraryCandidates("", "/p/bin", "lib"),
              (std::vector<std::string>{"/p/bin/../lib/libkadzv32.so", "/p/bin/libkadzv32.so",
                                        "libkadzv32.so"}));
    // With "lib64" the plain "lib" is tried as well, after it. With "lib" that path would be a
    // duplicate, and the list above holds it just once.
    EXPECT_EQ(
        libraryCandidates(nullptr, "/p/bin", "lib64"),
        (std::vector<std::string>{"/p/bin/../lib64/libkadzv32.so", "/p/bin/../lib/libkadzv32.so",
                                  "/p/bin/libkadzv32.so", "libkadzv32.so"}));
    // Without a known tool directory no path can be formed beside it, so only the bare name is
    // left.
    EXPECT_EQ(libraryCandidates(nullptr, "", "lib"), (std::vector<std::string>{"libkadzv32.so"}));
}

TEST(TransportLibrary, AMissingLibraryIsReported) {
    TransportLibrary library;
    std::string why;
    // A failed load must return false, give a reason and leave the object unloaded, so a caller
    // can go by either the result or loaded().
    EXPECT_FALSE(library.loadFrom("/nonexistent/libkadzv32.so", &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(library.loaded());
}

// One way a session can end, with the two things derived from it: the process's exit status, which
// scripts read, and the exact message for the user.
struct EndCase {
    const char* name;
    SessionEnd end;
    int exitStatus;
    const char* text;
};

// Tests are listed by their case names, not by their bytes.
void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

class SessionEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(SessionEnds, MessageAndExitStatus) {
    const EndCase& c = GetParam();
    EXPECT_EQ(exitCode(c.end), c.exitStatus);
    // The whole text is compared, not just a part, so the wording and the brackets are fixed by
    // the table below.
    EXPECT_EQ(describeEnd(c.end), c.text);
}

// An interruption gives 128 plus the signal number, as shells do: SIGTERM is 15, hence 143. A
// known status may add its meaning in brackets; -5000 has none and falls back to exit status 1,
// which a local failure also uses. Local failures and a missing caller do not begin with
// "connection ended:", unlike the other cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionEnds,
    ::testing::Values(
        EndCase{"normal", SessionEnd::normal(), 0, "connection ended: TRANSP_OK"},
        EndCase{"refused", SessionEnd::transport(TRANSP_ERROR_REFUSED), 11,
                "connection ended: TRANSP_ERROR_REFUSED (the answering system's user refused the "
                "session)"},
        EndCase{"noResponse", SessionEnd::transport(TRANSP_ERROR_NO_RESPONSE), 12,
                "connection ended: TRANSP_ERROR_NO_RESPONSE (nobody answered the consent prompt on "
                "the answering system)"},
        EndCase{"busy", SessionEnd::transport(TRANSP_ERROR_BUSY), 7,
                "connection ended: TRANSP_ERROR_BUSY (the partner is serving another caller)"},
        EndCase{"unknownStatus", SessionEnd::transport(-5000), 1,
                "connection ended: TRANSP_STATUS(-5000)"},
        EndCase{"protocol", SessionEnd::protocol("why"), 5,
                "connection ended: protocol error: why"},
        EndCase{"local", SessionEnd::local("standard output: Broken pipe"), 1,
                "standard output: Broken pipe"},
        EndCase{"interrupted", SessionEnd::interrupted(SIGTERM), 143,
                "connection ended: interrupted by SIGTERM"},
        EndCase{"noCaller", SessionEnd::noCaller("3 s"), 124, "no caller within 3 s"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv::tools
