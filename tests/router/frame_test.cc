// Frames between routers: the stream is cut at their length fields, over-long
// frames are skipped unread, and payloads are checked before use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/little_endian.h"
#include "messaging/zvipcd/frame.h"
#include "tests/router/test_buffer.h"

namespace zv::zvipcd {
namespace {

using routertest::buildBuffer;
using routertest::TestBuffer;

// One delivered frame. The payload is a copy, because the reader hands over just a pointer and a
// length, and the frames are compared long after the callback has returned.
struct Seen {
    uint8_t type;
    std::vector<uint8_t> payload;
};

// Four frames of different shapes in a row: a hello, a ping without payload, a buffer frame whose
// second spelling and second item are empty, and a retire. The empty parts matter, since a reader
// that mishandles length zero would lose its place in the stream.
std::vector<uint8_t> sampleStream() {
    std::vector<uint8_t> stream;
    appendHello("alpha", &stream);
    appendPing(&stream);
    TestBuffer b;
    b.sender = "SRC";
    b.addressee = "DST";
    b.items = {{1, 2, 3}, {}};
    const std::vector<uint8_t> buffer = buildBuffer(b);
    appendBufferFrame("beta", "", buffer.data(), buffer.size(), &stream);
    appendRetire(&stream);
    return stream;
}

// Plays the part of a network that delivers the stream in chunks of any size and collects what the
// reader makes of it. The piece must be at least 1, or the loop would not advance. The reader
// comes from the caller, so its counters can be checked afterwards.
std::vector<Seen> feedInPieces(const std::vector<uint8_t>& stream, size_t piece, size_t limit,
                               FrameReader* reader) {
    std::vector<Seen> seen;
    for (size_t at = 0; at < stream.size(); at += piece) {
        // The last piece is whatever remains: 10 bytes in pieces of 4 go in as 4, 4 and 2.
        const size_t n = std::min(piece, stream.size() - at);
        // One call can deliver no frame, when the piece ends inside one, or several, when it spans
        // them.
        reader->feed(stream.data() + at, n, [&](uint8_t type, const uint8_t* p, size_t length) {
            seen.push_back({type, std::vector<uint8_t>(p, p + length)});
        });
    }
    (void)limit;
    return seen;
}

TEST(FrameReaderTest, SameFramesWhateverTheStreamIsCutInto) {
    const std::vector<uint8_t> stream = sampleStream();
    FrameReader whole(1024);
    // Feeding everything at once gives the reference that all the smaller cuts are compared with.
    const std::vector<Seen> expected = feedInPieces(stream, stream.size(), 1024, &whole);
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(expected[0].type, kFrameHello);
    EXPECT_EQ(expected[1].type, kFramePing);
    EXPECT_TRUE(expected[1].payload.empty());
    EXPECT_EQ(expected[2].type, kFrameBuffer);
    EXPECT_EQ(expected[3].type, kFrameRetire);
    // Every smaller size is tried, so the cuts also fall inside length fields, between a length
    // and its type byte, and inside payloads. Each size gets a new reader, because a reader keeps
    // its state between calls.
    for (size_t piece = 1; piece < stream.size(); ++piece) {
        FrameReader reader(1024);
        const std::vector<Seen> seen = feedInPieces(stream, piece, 1024, &reader);
        // This must stop the test on a mismatch, since the loop below uses the same index for both
        // lists.
        ASSERT_EQ(seen.size(), expected.size()) << "piece " << piece;
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].type, expected[i].type);
            EXPECT_EQ(seen[i].payload, expected[i].payload) << "piece " << piece;
        }
    }
}

TEST(FrameReaderTest, OverLongFrameSkippedUnreadAndCounted) {
    std::vector<uint8_t> stream(4);
    // The length field counts the type byte and the payload but not its own four bytes, so this
    // frame announces 101 and takes up 105 in the stream.
    messaging::writeU32Le(stream.data(), 1 + 100);  // type and 100 bytes: over the limit of 50
    stream.push_back(kFrameBuffer);
    stream.insert(stream.end(), 100, 0xEE);
    // The ping behind the skipped frame proves that the reader found the exact end of it; one byte
    // off, and the filler or the ping's own length would be misread.
    appendPing(&stream);
    for (size_t piece : {size_t{1}, size_t{7}, stream.size()}) {
        FrameReader reader(50);
        const std::vector<Seen> seen = feedInPieces(stream, piece, 50, &reader);
        ASSERT_EQ(seen.size(), 1u) << "piece " << piece;
        EXPECT_EQ(seen[0].type, kFramePing);
        // The count goes up once per frame, however many pieces the skipped bytes arrive in.
        EXPECT_EQ(reader.oversized(), 1u);
    }
}

TEST(FrameReaderTest, HugeLengthSkipsWithoutTakingMemory) {
    std::vector<uint8_t> head(4);
    // The largest value the field can hold, about 4 GiB, against a limit of 1 MiB.
    messaging::writeU32Le(head.data(), 0xFFFFFFFFu);
    FrameReader reader(1 << 20);
    int frames = 0;
    reader.feed(head.data(), head.size(), [&](uint8_t, const uint8_t*, size_t) { ++frames; });
    const std::vector<uint8_t> junk(1 << 16, 0x41);
    // Eight chunks of 65536 bytes make 524288, far short of the announced length, so all of it
    // belongs to the frame being skipped and none may be read as a new header.
    for (int i = 0; i < 8; ++i) {
        reader.feed(junk.data(), junk.size(), [&](uint8_t, const uint8_t*, size_t) { ++frames; });
    }
    EXPECT_EQ(frames, 0);
    // The frame is counted although its end never arrives, so the count does not wait for the
    // skipping to finish.
    EXPECT_EQ(reader.oversized(), 1u);
}

TEST(FrameReaderTest, ZeroLengthCountedAndPassedOver) {
    // A length of zero leaves no room even for the type byte. The reader passes over those four
    // bytes alone and takes the next four as a new length.
    std::vector<uint8_t> stream(4, 0);
    appendPing(&stream);
    FrameReader reader(16);
    const std::vector<Seen> seen = feedInPieces(stream, 1, 16, &reader);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, kFramePing);
    EXPECT_EQ(reader.empty(), 1u);
}

// Drops the length field and type so that the parsers get what the reader would hand them. The
// vector must hold exactly one frame, at least kFrameHead bytes long.
std::vector<uint8_t> payloadOf(const std::vector<uint8_t>& frame) {
    return std::vector<uint8_t>(frame.begin() + kFrameHead, frame.end());
}

TEST(FrameParseTest, HelloRoundTrip) {
    std::vector<uint8_t> frame;
    appendHello("Alpha-1", &frame);
    const std::vector<uint8_t> payload = payloadOf(frame);
    Hello hello;
    ASSERT_EQ(parseHello(payload.data(), payload.size(), &hello), FrameFault::kNone);
    EXPECT_EQ(hello.system, "Alpha-1");
    EXPECT_EQ(hello.version, kLinkVersion);
}

// A raw hello payload and the fault it must give.
struct HelloCase {
    const char* label;
    std::vector<uint8_t> payload;
    FrameFault fault;
};

// Listed by its case name, not by its bytes.
void PrintTo(const HelloCase& c, std::ostream* out) {
    *out << c.label;
}

class HelloRejectTest : public ::testing::TestWithParam<HelloCase> {};

TEST_P(HelloRejectTest, Rejected) {
    Hello hello;
    EXPECT_EQ(parseHello(GetParam().payload.data(), GetParam().payload.size(), &hello),
              GetParam().fault);
}

// The payload is a two-byte version, low byte first, then a length byte and the name. NameCut
// promises five characters and brings two; Trailing promises one and brings two, and both give
// kShort, so the length must match exactly. In Version2 the rest is well formed, which leaves the
// version as the only reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, HelloRejectTest,
    ::testing::Values(HelloCase{"Empty", {}, FrameFault::kShort},
                      HelloCase{"NoName", {1, 0}, FrameFault::kShort},
                      HelloCase{"NameCut", {1, 0, 5, 'a', 'b'}, FrameFault::kShort},
                      HelloCase{"Trailing", {1, 0, 1, 'a', 'x'}, FrameFault::kShort},
                      HelloCase{"Version2", {2, 0, 1, 'a'}, FrameFault::kBadVersion},
                      HelloCase{"EmptyName", {1, 0, 0}, FrameFault::kBadName},
                      HelloCase{"ColonName", {1, 0, 3, 'a', ':', 'b'}, FrameFault::kBadName},
                      HelloCase{"SpaceName", {1, 0, 3, 'a', ' ', 'b'}, FrameFault::kBadName}),
    [](const ::testing::TestParamInfo<HelloCase>& info) { return info.param.label; });

// Builds the frame with the same function the stream test uses and strips its head, so a round
// trip covers writer and parser together.
std::vector<uint8_t> bufferFramePayload(const std::string& calledAs, const std::string& senderAs,
                                        const TestBuffer& b) {
    const std::vector<uint8_t> buffer = buildBuffer(b);
    std::vector<uint8_t> frame;
    appendBufferFrame(calledAs, senderAs, buffer.data(), buffer.size(), &frame);
    return payloadOf(frame);
}

TEST(FrameParseTest, BufferFrameRoundTrip) {
    TestBuffer b;
    b.kind = 0;
    b.correlationId = 300;
    b.sender = "SRC";
    b.addressee = "DST";
    b.items = {{'a', 'b', 'c'}};
    const std::vector<uint8_t> payload = bufferFramePayload("BETA", "alpha", b);
    BufferFrame frame;
    ASSERT_EQ(parseBufferFrame(payload.data(), payload.size(), &frame), FrameFault::kNone);
    // The system spellings travel beside the buffer and keep their case, while the names inside
    // the buffer stay plain node names.
    EXPECT_EQ(frame.calledAs, "BETA");
    EXPECT_EQ(frame.senderAs, "alpha");
    EXPECT_EQ(frame.sender, "SRC");
    EXPECT_EQ(frame.addressee, "DST");
    // The embedded buffer must come out byte for byte as it was built, so it is compared whole and
    // not field by field.
    EXPECT_EQ(std::vector<uint8_t>(frame.buffer, frame.buffer + frame.length), buildBuffer(b));
}

struct BufferCase {
    const char* label;
    std::vector<uint8_t> payload;
    FrameFault fault;
};

// Listed by its case name, not by its bytes.
void PrintTo(const BufferCase& c, std::ostream* out) {
    *out << c.label;
}

class BufferFrameRejectTest : public ::testing::TestWithParam<BufferCase> {};

TEST_P(BufferFrameRejectTest, Rejected) {
    BufferFrame frame;
    EXPECT_EQ(parseBufferFrame(GetParam().payload.data(), GetParam().payload.size(), &frame),
              GetParam().fault);
}

// A buffer that is valid in every respect, so that a case built on it fails for the one thing it
// changes.
TestBuffer plain() {
    TestBuffer b;
    b.sender = "SRC";
    b.addressee = "DST";
    b.items = {{1, 2}};
    return b;
}

// Puts the raw spelling bytes in front of a built buffer. Each spelling is a length byte and its
// characters, so {1, 'b', 0} means called as "b" with an empty second spelling.
std::vector<uint8_t> withBuffer(std::vector<uint8_t> head, const TestBuffer& b) {
    const std::vector<uint8_t> buffer = buildBuffer(b);
    head.insert(head.end(), buffer.begin(), buffer.end());
    return head;
}

// The drop must not exceed the size, because the unsigned subtraction would wrap round to a huge
// length.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

TestBuffer named(const std::string& sender, const std::string& addressee) {
    TestBuffer b = plain();
    b.sender = sender;
    b.addressee = addressee;
    return b;
}

// The cases follow the payload from front to back: spellings, then the buffer, then the node names
// in it. An empty first spelling is a fault, while an empty second one is normal and appears in
// most of the cases. Node names must not carry a system of their own, since the spellings do that,
// and they must be neither empty nor 101 characters long.
INSTANTIATE_TEST_SUITE_P(
    Cases, BufferFrameRejectTest,
    ::testing::Values(
        BufferCase{"Empty", {}, FrameFault::kShort},
        BufferCase{"SpellingCut", {4, 'b', 'e'}, FrameFault::kShort},
        BufferCase{"NoSecondSpelling", {1, 'b'}, FrameFault::kShort},
        BufferCase{"EmptyCalledAs", withBuffer({0, 0}, plain()), FrameFault::kBadName},
        BufferCase{"CalledAsWithColons", withBuffer({3, 'a', ':', ':', 0}, plain()),
                   FrameFault::kBadName},
        BufferCase{"SenderAsWithSpace", withBuffer({1, 'b', 2, 'a', ' '}, plain()),
                   FrameFault::kBadName},
        BufferCase{"NoBuffer", {1, 'b', 0}, FrameFault::kBadBuffer},
        BufferCase{"BufferCutShort", cut(withBuffer({1, 'b', 0}, plain()), 1),
                   FrameFault::kBadBuffer},
        BufferCase{"SenderWithSystem", withBuffer({1, 'b', 0}, named("x::SRC", "DST")),
                   FrameFault::kBadNodeNames},
        BufferCase{"AddresseeWithSystem", withBuffer({1, 'b', 0}, named("SRC", "b::DST")),
                   FrameFault::kBadNodeNames},
        BufferCase{"EmptySender", withBuffer({1, 'b', 0}, named("", "DST")),
                   FrameFault::kBadNodeNames},
        BufferCase{"NameTooLong", withBuffer({1, 'b', 0}, named(std::string(101, 'n'), "DST")),
                   FrameFault::kBadNodeNames}),
    [](const ::testing::TestParamInfo<BufferCase>& info) { return info.param.label; });

TEST(FrameParseTest, BufferWithTrailingBytesRejected) {
    // A buffer whose totalLength does not reach the end of the frame: the
    // frame's bytes and the buffer's own length must agree.
    std::vector<uint8_t> payload = withBuffer({1, 'b', 0}, plain());
    // One byte too many gives the same fault as the one byte too few in BufferCutShort.
    payload.push_back(0);
    BufferFrame frame;
    EXPECT_EQ(parseBufferFrame(payload.data(), payload.size(), &frame), FrameFault::kBadBuffer);
}

}  // namespace
}  // namespace zv::zvipcd
