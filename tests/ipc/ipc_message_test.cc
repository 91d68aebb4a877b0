// Messages and their flat form: the byte examples of the format, the item
// lists, names, clearing, the builders and the parsers on well-formed buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ipc/correlation_id.h"
#include "ipc/data_message.h"
#include "ipc/echo_message.h"
#include "ipc/ipc_message.h"
#include "ipc/message_buffer.h"
#include "platform/tick.h"
#include "tests/ipc/test_buffers.h"

namespace zv::ipc {
namespace {

using testing::Bytes;
using testing::bytesOf;
using testing::fromHex;
using testing::makeBuffer;

const Bytes kAbc = {'a', 'b', 'c'};
const Bytes kOne = {1, 0, 0, 0};

// A request message from SRC to DST with sequence 5 and the two items abc and
// 01 00 00 00, as in the format's example.
void fillExampleRequest(IpcMessage* message) {
    message->setLocalName("SRC");
    message->setRemoteName("DST");
    // A failed ASSERT ends just this helper, not the test that called it, and it needs a function
    // that returns void.
    ASSERT_TRUE(message->addRequestItem(kAbc.data(), 3));
    ASSERT_TRUE(message->addRequestItem(kOne.data(), 4));
}

// The example request with the correlation id overwritten (the builder takes a
// fresh id from the process counter).
Bytes withCorrelationId(Bytes bytes, uint32_t id) {
    // Changes its own copy, as bytes comes by value; the caller's array keeps the id that it was
    // built with.
    writeU32Le(bytes.data() + field::kCorrelationId, id);
    return bytes;
}

// 0x37 is 55 bytes: 32 of header, SRC and DST with their zeros at 0x20 and 0x24, two 4-byte item
// lengths at 0x28 and 3 + 4 bytes of item data at 0x30. The sequence 5 sits unaligned at offset
// 18, and 2C 01 is the correlation id 300.
const char* kExampleRequestHex =
    "37 00 00 00 20 00 00 00 04 00 20 00 04 00 24 00"
    "00 00 05 00 00 00 02 00 28 00 30 00 2C 01 00 00"
    "53 52 43 00 44 53 54 00 03 00 00 00 04 00 00 00"
    "61 62 63 01 00 00 00";

// 0x28 is 40 bytes: the header and two names of 4 bytes each, now with DST as the sender. The kind
// is 1, and the field at 18 holds the status in place of the sequence. With no items, both table
// offsets point at the end, 0x28.
const char* kExampleReplyHex =
    "28 00 00 00 20 00 01 00 04 00 20 00 04 00 24 00"
    "00 00 00 00 00 00 00 00 28 00 28 00 2C 01 00 00"
    "44 53 54 00 53 52 43 00";

TEST(MessageBufferExample, RequestFromSrcToDstIsThe55Bytes) {
    IpcMessage message(5);
    fillExampleRequest(&message);
    MessageBufferPtr buffer = message.buildRequest();
    ASSERT_TRUE(buffer);
    const Bytes built = bytesOf(buffer);
    ASSERT_EQ(built.size(), 55u);
    EXPECT_EQ(withCorrelationId(built, 300), fromHex(kExampleRequestHex));
    // Compared with the bytes as built. The message keeps the id that went into its buffer,
    // because parseReply accepts only a reply that carries it.
    EXPECT_EQ(readU32Le(built.data() + field::kCorrelationId), message.correlationId());
}

TEST(MessageBufferExample, ReplyBuiltByDstIsThe40Bytes) {
    const Bytes request = fromHex(kExampleRequestHex);
    IpcMessage message(0);
    // The parser stores the names from the receiver's side: the sender becomes the remote name and
    // the addressee the local one. buildReply can then address the reply to where the request came
    // from.
    ASSERT_EQ(message.parseRequest(request.data(), request.size()), 1);
    EXPECT_STREQ(message.remoteName(), "SRC");
    EXPECT_STREQ(message.localName(), "DST");
    EXPECT_EQ(message.sequence, 5u);
    EXPECT_EQ(message.correlationId(), 300u);
    ASSERT_EQ(message.requestCount(), 2u);
    EXPECT_EQ(Bytes(message.requestItemData(0), message.requestItemData(0) + 3), kAbc);
    EXPECT_EQ(Bytes(message.requestItemData(1), message.requestItemData(1) + 4), kOne);

    message.setLocalName("DST");
    message.status = 0;
    MessageBufferPtr reply = message.buildReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(bytesOf(reply), fromHex(kExampleReplyHex));
    EXPECT_EQ(message.correlationId(), 300u);  // a reply takes no new id
}

TEST(MessageBufferExample, EmptyMessageIs34Bytes) {
    IpcMessage message(0);
    MessageBufferPtr buffer = message.buildRequest();
    ASSERT_TRUE(buffer);
    const Bytes bytes = bytesOf(buffer);
    // 32 bytes of header and one zero for each missing name, at 32 and 33. The name lengths count
    // that zero, so they are 1, and with no items both table offsets sit at the end, 34.
    ASSERT_EQ(bytes.size(), 34u);
    const BufferHeader header = decodeHeader(bytes.data());
    EXPECT_EQ(header.itemCount, 0u);
    EXPECT_EQ(header.senderNameLength, 1u);
    EXPECT_EQ(header.addresseeNameLength, 1u);
    EXPECT_EQ(header.addresseeNameOffset, 33u);
    EXPECT_EQ(header.lengthTableOffset, 34u);
    EXPECT_EQ(header.itemDataOffset, 34u);
    EXPECT_EQ(bytes[32], 0);
    EXPECT_EQ(bytes[33], 0);
}

TEST(MessageBufferExample, HeaderFieldsRoundTripThroughTheHelpers) {
    BufferHeader header;
    header.totalLength = 0x11223344;
    header.headerLength = 32;
    header.kind = 3;
    header.senderNameLength = 0x0102;
    header.senderNameOffset = 32;
    header.addresseeNameLength = 0x0304;
    header.addresseeNameOffset = 0x0506;
    header.reserved = 0x0708;
    // Four different bytes, so that their order in memory shows: D4 must land at 18 and A1 at 21.
    header.sequenceOrStatus = 0xA1B2C3D4;
    header.itemCount = 0x0910;
    header.lengthTableOffset = 0x1112;
    header.itemDataOffset = 0x1314;
    header.correlationId = 0xCAFEF00D;
    uint8_t bytes[32] = {};
    encodeHeader(header, bytes);
    // The unaligned u32 at 18 is little-endian.
    EXPECT_EQ(bytes[18], 0xD4);
    EXPECT_EQ(bytes[21], 0xA1);
    const BufferHeader back = decodeHeader(bytes);
    EXPECT_EQ(back.totalLength, header.totalLength);
    EXPECT_EQ(back.kind, header.kind);
    EXPECT_EQ(back.senderNameLength, header.senderNameLength);
    EXPECT_EQ(back.addresseeNameLength, header.addresseeNameLength);
    EXPECT_EQ(back.addresseeNameOffset, header.addresseeNameOffset);
    EXPECT_EQ(back.reserved, header.reserved);
    EXPECT_EQ(back.sequenceOrStatus, header.sequenceOrStatus);
    EXPECT_EQ(back.itemCount, header.itemCount);
    EXPECT_EQ(back.lengthTableOffset, header.lengthTableOffset);
    EXPECT_EQ(back.itemDataOffset, header.itemDataOffset);
    EXPECT_EQ(back.correlationId, header.correlationId);
}

TEST(MessageItems, ZeroLengthItemTakesNoDataBytesAndParsesBack) {
    IpcMessage message(1);
    ASSERT_TRUE(message.addRequestItem(nullptr, 0));
    ASSERT_TRUE(message.addRequestItem(kAbc.data(), 3));
    MessageBufferPtr buffer = message.buildRequest();
    ASSERT_TRUE(buffer);
    const Bytes bytes = bytesOf(buffer);
    const BufferHeader header = decodeHeader(bytes.data());
    // The empty item still has its entry in the length table, which reads 0 and then 3, while the
    // data area holds just the 3 bytes of the second item.
    EXPECT_EQ(readU32Le(bytes.data() + header.lengthTableOffset), 0u);
    EXPECT_EQ(readU32Le(bytes.data() + header.lengthTableOffset + 4), 3u);
    EXPECT_EQ(bytes.size(), header.itemDataOffset + 3u);

    IpcMessage parsed(0);
    ASSERT_EQ(parsed.parseRequest(bytes.data(), bytes.size()), 1);
    ASSERT_EQ(parsed.requestCount(), 2u);
    EXPECT_EQ(parsed.requestItemLength(0), 0u);
    // A null pointer is the answer for an index out of range, so an empty item has to give a
    // pointer, even though there is nothing to read at it.
    EXPECT_NE(parsed.requestItemData(0), nullptr);
    EXPECT_EQ(Bytes(parsed.requestItemData(1), parsed.requestItemData(1) + 3), kAbc);
}

// The array grows when an item takes the last free entry, not when the next one finds no room: 31
// items leave the capacity at 32, the item at index 31 makes it 64 and the one at index 63 makes
// it 96.
TEST(MessageItems, ArraysGrowByThirtyTwoAtTheLastFreeEntry) {
    IpcMessage message(0);
    EXPECT_EQ(message.requestItems().capacity(), 32u);
    for (uint32_t i = 0; i < 31; ++i) {
        const uint8_t byte = static_cast<uint8_t>(i);
        ASSERT_TRUE(message.addRequestItem(&byte, 1));
    }
    EXPECT_EQ(message.requestItems().capacity(), 32u);
    const uint8_t last[2] = {0xEE, 0xFF};
    ASSERT_TRUE(message.addRequestItem(last, 2));  // index 31
    EXPECT_EQ(message.requestItems().capacity(), 64u);
    ASSERT_EQ(message.requestCount(), 32u);
    // Growing must carry the earlier items over. Each holds its own index as its byte, so one lost
    // or moved would show.
    for (uint32_t i = 0; i < 31; ++i) {
        ASSERT_EQ(message.requestItemLength(i), 1u);
        EXPECT_EQ(message.requestItemData(i)[0], i);
    }
    EXPECT_EQ(message.requestItemLength(31), 2u);
    EXPECT_EQ(message.requestItemData(31)[1], 0xFF);

    for (uint32_t i = 32; i < 63; ++i) {
        ASSERT_TRUE(message.addRequestItem(last, 1));
    }
    EXPECT_EQ(message.requestItems().capacity(), 64u);
    ASSERT_TRUE(message.addRequestItem(last, 1));  // index 63
    EXPECT_EQ(message.requestItems().capacity(), 96u);
    // The reply items have an array of their own, which the request items do not grow.
    EXPECT_EQ(message.replyItems().capacity(), 32u);
}

TEST(MessageItems, IndexAtOrBeyondTheCountGivesNothing) {
    IpcMessage message(0);
    ASSERT_TRUE(message.addRequestItem(kAbc.data(), 3));
    ASSERT_TRUE(message.addReplyItem(kOne.data(), 4));
    // 1 is the count itself, the first index out of range. The two large values would be negative
    // as signed numbers and would pass a signed comparison with the count.
    for (uint32_t index : {1u, 2u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(message.requestItemData(index), nullptr) << index;
        EXPECT_EQ(message.requestItemLength(index), 0u) << index;
        EXPECT_EQ(message.replyItemData(index), nullptr) << index;
        EXPECT_EQ(message.replyItemLength(index), 0u) << index;
    }
}

TEST(MessageItems, AnItemIsACopy) {
    IpcMessage message(0);
    uint8_t bytes[3] = {1, 2, 3};
    ASSERT_TRUE(message.addRequestItem(bytes, 3));
    // Had the message kept the pointer, its item would now begin with 9.
    bytes[0] = 9;
    EXPECT_EQ(message.requestItemData(0)[0], 1);
}

TEST(MessageNames, NoneAndEmptyAreDistinctAndNoneIsWrittenAsEmpty) {
    IpcMessage message(0);
    EXPECT_EQ(message.localName(), nullptr);
    EXPECT_EQ(message.remoteName(), nullptr);
    message.setRemoteName("");
    ASSERT_NE(message.remoteName(), nullptr);
    EXPECT_STREQ(message.remoteName(), "");
    message.setRemoteName("X");
    EXPECT_STREQ(message.remoteName(), "X");
    message.setRemoteName(nullptr);
    EXPECT_EQ(message.remoteName(), nullptr);

    MessageBufferPtr none = message.buildRequest();
    message.setLocalName("");
    message.setRemoteName("");
    MessageBufferPtr empty = message.buildRequest();
    ASSERT_TRUE(none && empty);
    Bytes a = bytesOf(none);
    Bytes b = bytesOf(empty);
    // The two builds took different ids, so both are set to 0 before the rest is compared: a
    // missing name and an empty one each come out as a single zero byte.
    EXPECT_EQ(withCorrelationId(a, 0), withCorrelationId(b, 0));
}

TEST(MessageNames, SettingANameCopiesIt) {
    IpcMessage message(0);
    std::string name = "NODE";
    message.setLocalName(name.c_str());
    // Writes into the very string that was passed in; a kept pointer would now read XODE.
    name[0] = 'X';
    EXPECT_STREQ(message.localName(), "NODE");
}

TEST(MessageConstruction, DefaultsOfEachClass) {
    IpcMessage plain(7);
    EXPECT_EQ(plain.sequence, 7u);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.timeout, 15000u);
    EXPECT_EQ(plain.correlationId(), 0u);
    EXPECT_EQ(plain.requestCount(), 0u);
    EXPECT_EQ(plain.replyCount(), 0u);

    EchoMessage echo(240000);
    EXPECT_EQ(echo.sequence, 240000u);
    EXPECT_EQ(echo.timeout, 15000u);

    // DataMessage takes its send tick when it is constructed, so the fixed source is needed for
    // that one line and is removed before the checks.
    platform::setTickSourceForTesting([]() -> uint32_t { return 123456; });
    DataMessage data(9, 2);
    platform::setTickSourceForTesting(nullptr);
    EXPECT_EQ(data.sequence, 9u);
    EXPECT_EQ(data.timeout, 45000u);
    EXPECT_EQ(data.sendTick, 123456u);
    EXPECT_EQ(data.resendCount, 2u);
}

TEST(MessageClearing, ClearRequestKeepsNamesStatusIdAndReply) {
    const Bytes request = fromHex(kExampleRequestHex);
    IpcMessage message(0);
    ASSERT_EQ(message.parseRequest(request.data(), request.size()), 1);
    // With the two parsed items this makes 42, past the first 32 entries, so the capacity check
    // below shows that clearing also brings the array back to its starting size.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(message.addRequestItem(kAbc.data(), 3));
    }
    ASSERT_TRUE(message.addReplyItem(kOne.data(), 4));
    // Neither this nor the timeout of 1 is a starting value, so the checks can tell a field that
    // was reset from one that was left alone.
    message.status = 55;
    message.timeout = 1;
    message.clearRequest();
    EXPECT_EQ(message.requestCount(), 0u);
    EXPECT_EQ(message.requestItems().capacity(), 32u);
    EXPECT_EQ(message.sequence, 0u);
    EXPECT_EQ(message.timeout, 15000u);
    EXPECT_EQ(message.status, 55);
    EXPECT_EQ(message.correlationId(), 300u);
    EXPECT_STREQ(message.remoteName(), "SRC");
    EXPECT_EQ(message.replyCount(), 1u);

    // clearRequest has just set the sequence to 0, so it needs another value to show that
    // clearReply leaves it alone.
    message.sequence = 4;
    message.clearReply();
    EXPECT_EQ(message.replyCount(), 0u);
    EXPECT_EQ(message.status, 0);
    EXPECT_EQ(message.sequence, 4u);
    EXPECT_EQ(message.correlationId(), 300u);
    EXPECT_STREQ(message.localName(), "DST");
}

TEST(MessageBuilders, TwoBuildsGiveConsecutiveIdsAndTheMessageKeepsTheLater) {
    IpcMessage message(5);
    fillExampleRequest(&message);
    MessageBufferPtr first = message.buildRequest();
    MessageBufferPtr second = message.buildRequest();
    ASSERT_TRUE(first && second);
    const uint32_t a = readU32Le(first.get() + field::kCorrelationId);
    const uint32_t b = readU32Le(second.get() + field::kCorrelationId);
    // Holds as long as nothing else in the process takes an id between the two builds.
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(message.correlationId(), b);
    EXPECT_EQ(peekNextCorrelationId(), b + 1);
}

TEST(MessageBuilders, EchoBuildersSetTheEchoKinds) {
    EchoMessage echo(240000);
    echo.setLocalName("A");
    echo.setRemoteName("B");
    MessageBufferPtr request = echo.buildRequest();
    ASSERT_TRUE(request);
    // An echo request uses the same header as an ordinary one; the kind tells them apart, and the
    // sequence goes in the same field.
    const BufferHeader header = decodeHeader(request.get());
    EXPECT_EQ(header.kind, MSG_ECHO_REQUEST);
    EXPECT_EQ(header.sequenceOrStatus, 240000u);
    MessageBufferPtr reply = echo.buildReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(decodeHeader(reply.get()).kind, MSG_ECHO_REPLY);
}

TEST(MessageBuilders, AMessageTheFormatCannotHoldBuildsNoBuffer) {
    // Offsets are 16-bit: names and table past 65535 cannot be written
    // faithfully, so nothing is written (and the request still used its id).
    IpcMessage longName(0);
    const std::string name(70000, 'n');
    longName.setRemoteName(name.c_str());
    // Peeking does not use the id up, so the failing build that follows takes exactly this one.
    const uint32_t before = peekNextCorrelationId();
    EXPECT_FALSE(longName.buildRequest());
    EXPECT_EQ(longName.correlationId(), before);
    EXPECT_FALSE(longName.buildReply());

    IpcMessage manyItems(0);
    // Empty items make only the length table grow. The value that has to fit in 16 bits is the
    // offset of the item data, where the table ends: 65538 is past 65535, and one item fewer gives
    // 65534, which still fits.
    for (uint32_t i = 0; i < 16376; ++i) {  // 32 + 2 + 4 * 16376 = 65538
        ASSERT_TRUE(manyItems.addRequestItem(nullptr, 0));
    }
    EXPECT_FALSE(manyItems.buildRequest());
    IpcMessage fits(0);
    for (uint32_t i = 0; i < 16375; ++i) {  // 32 + 2 + 4 * 16375 = 65534
        ASSERT_TRUE(fits.addRequestItem(nullptr, 0));
    }
    MessageBufferPtr buffer = fits.buildRequest();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(decodeHeader(buffer.get()).itemDataOffset, 65534u);
}

TEST(MessageBuilders, ItemDataMayTakeTheBufferBeyond64KiB) {
    IpcMessage message(0);
    // Only the offsets are limited to 16 bits, not the total or an item's length. The data starts
    // at 32 + 2 + 4 = 38, so this buffer is 100038 bytes long.
    const Bytes big(100000, 0x5A);
    ASSERT_TRUE(message.addRequestItem(big.data(), static_cast<uint32_t>(big.size())));
    MessageBufferPtr buffer = message.buildRequest();
    ASSERT_TRUE(buffer);
    IpcMessage parsed(0);
    ASSERT_EQ(parsed.parseRequest(buffer.get()), 1);
    ASSERT_EQ(parsed.requestItemLength(0), big.size());
    EXPECT_EQ(std::memcmp(parsed.requestItemData(0), big.data(), big.size()), 0);
}

TEST(MessageParsers, ParseRequestOfAnEchoRequestGivesZeroWithTheRequestSideCleared) {
    const Bytes echo = makeBuffer(MSG_ECHO_REQUEST, "A", "B", 240000, 17, {kAbc});
    IpcMessage message(9);
    ASSERT_TRUE(message.addRequestItem(kAbc.data(), 3));
    // The kind alone makes the parse fail, but the request side is cleared all the same: the item
    // added above and the sequence 9 are both gone.
    EXPECT_EQ(message.parseRequest(echo.data(), echo.size()), 0);
    EXPECT_EQ(message.requestCount(), 0u);
    EXPECT_EQ(message.sequence, 0u);
    // Still 0, as the 17 in a refused buffer is not taken over.
    EXPECT_EQ(message.correlationId(), 0u);
}

TEST(MessageParsers, ParseReplyOfAnEchoReplyWithThePendingId) {
    EchoMessage echo(240000);
    echo.setLocalName("A");
    echo.setRemoteName("B");
    // Built for its effect on echo, which gets the correlation id that parseReply requires; the
    // buffer itself is dropped.
    ASSERT_TRUE(echo.buildRequest());
    // The 7 goes into the header field that holds the sequence in a request; in a reply it is read
    // as the status.
    const Bytes reply = makeBuffer(MSG_ECHO_REPLY, "B", "A", 7, echo.correlationId(), {});
    EXPECT_EQ(echo.parseReply(reply.data(), reply.size()), 1);
    EXPECT_EQ(echo.status, 7);
    EXPECT_EQ(echo.replyCount(), 0u);
    EXPECT_STREQ(echo.localName(), "A");
    EXPECT_STREQ(echo.remoteName(), "B");
}

TEST(MessageParsers, EchoReplyWithZeroTableOffsetsIsAccepted) {
    // A node's own echo reply carries 0 in both table offsets.
    Bytes reply = makeBuffer(MSG_ECHO_REPLY, "B", "A", 0, 99, {});
    // Sets both offsets to 0, which would point into the header. The reply has no items, so there
    // is nothing to find there and it must still be accepted.
    writeU16Le(reply.data() + field::kLengthTableOffset, 0);
    writeU16Le(reply.data() + field::kItemDataOffset, 0);
    IpcMessage message(0);
    // Parsing a request with the id 99 gives the message the pending id that the reply has to
    // match, without a build that would take an id from the counter.
    const Bytes request = makeBuffer(MSG_REQUEST, "A", "B", 0, 99, {});
    ASSERT_EQ(message.parseRequest(request.data(), request.size()), 1);
    EXPECT_EQ(message.parseReply(reply.data(), reply.size()), 1);
}

TEST(MessageParsers, ParseReplyRefusesAnotherIdOrKind) {
    struct Case {
        const char* what;
        uint16_t kind;
        uint32_t id;
    };
    // The pending id is 300, from the example request. The first case has the right kind with a
    // wrong id, the others the right id with a kind that is not a reply.
    const Case cases[] = {
        {"other correlation id", MSG_REPLY, 301},
        {"request kind", MSG_REQUEST, 300},
        {"echo request kind", MSG_ECHO_REQUEST, 300},
        {"unknown kind", 4, 300},
    };
    for (const Case& c : cases) {
        const Bytes request = fromHex(kExampleRequestHex);
        IpcMessage message(0);
        ASSERT_EQ(message.parseRequest(request.data(), request.size()), 1);
        // An old item and the status 3 show that a refused reply still clears the reply side. The
        // pending id has to survive, so that the right reply can be matched afterwards.
        ASSERT_TRUE(message.addReplyItem(kAbc.data(), 3));
        message.status = 3;
        const Bytes reply = makeBuffer(c.kind, "DST", "SRC", 2, c.id, {kOne});
        EXPECT_EQ(message.parseReply(reply.data(), reply.size()), 0) << c.what;
        EXPECT_EQ(message.replyCount(), 0u) << c.what;
        EXPECT_EQ(message.status, 0) << c.what;
        EXPECT_EQ(message.correlationId(), 300u) << c.what;
    }
}

TEST(MessageParsers, ParseReplyFillsStatusItemsAndSwappedNames) {
    IpcMessage message(5);
    fillExampleRequest(&message);
    ASSERT_TRUE(message.buildRequest());
    const Bytes reply =
        makeBuffer(MSG_REPLY, "DST", "SRC", 0xFFFFFFFE, message.correlationId(), {kOne, kAbc});
    ASSERT_EQ(message.parseReply(reply.data(), reply.size()), 1);
    // The status is signed: 0xFFFFFFFE in the buffer is read as -2.
    EXPECT_EQ(message.status, -2);
    ASSERT_EQ(message.replyCount(), 2u);
    EXPECT_EQ(message.replyItemLength(0), 4u);
    EXPECT_EQ(message.replyItemLength(1), 3u);
    // A reply runs the other way, so its sender DST goes to the remote name and its addressee SRC
    // to the local one. The message ends up with the names it had when it built the request.
    EXPECT_STREQ(message.localName(), "SRC");
    EXPECT_STREQ(message.remoteName(), "DST");
    EXPECT_EQ(message.requestCount(), 2u);  // the request side stays
}

TEST(MessageParsers, NamesAreReadFromTheirOffsetsNotTheirLengthFields) {
    Bytes request = makeBuffer(MSG_REQUEST, "LEFT", "RIGHT", 1, 2, {});
    // Both length fields are made wrong: 1 is too short for LEFT and its zero, and 60000 would run
    // far past the buffer. Each name has to be read from its offset up to its zero.
    writeU16Le(request.data() + field::kSenderNameLength, 1);
    writeU16Le(request.data() + field::kAddresseeNameLength, 60000);
    IpcMessage message(0);
    ASSERT_EQ(message.parseRequest(request.data(), request.size()), 1);
    EXPECT_STREQ(message.remoteName(), "LEFT");
    EXPECT_STREQ(message.localName(), "RIGHT");
}

TEST(MessageParsers, TheParserKeepsNoPointerIntoTheBuffer) {
    IpcMessage message(0);
    {
        // The buffer is released at the end of this block, so an item or a name that still pointed
        // into it would read freed memory below.
        MessageBufferPtr buffer = testing::libraryCopy(fromHex(kExampleRequestHex));
        ASSERT_TRUE(buffer);
        ASSERT_EQ(message.parseRequest(buffer.get()), 1);
    }
    EXPECT_EQ(Bytes(message.requestItemData(0), message.requestItemData(0) + 3), kAbc);
    EXPECT_STREQ(message.remoteName(), "SRC");
}

TEST(DataMessageCompletion, CallsTheRegisteredHandlerOrNothing) {
    // Static because the handler registered below is a lambda without captures, which can still
    // reach a static variable but not a local one.
    static DataMessage* seen = nullptr;
    DataMessage message(1, 0);
    message.onComplete();  // none registered: nothing happens
    EXPECT_EQ(seen, nullptr);
    setDataMessageCompletion([](DataMessage& m) { seen = &m; });
    // Called through the base class, to show that the call reaches the handler of the derived
    // message.
    IpcMessage* base = &message;
    base->onComplete();
    EXPECT_EQ(seen, &message);
    // The handler is shared by all data messages, so it is taken out again here. seen is cleared
    // as well, or the last check would find the pointer from the call before.
    setDataMessageCompletion(nullptr);
    seen = nullptr;
    message.onComplete();
    EXPECT_EQ(seen, nullptr);
}

}  // namespace
}  // namespace zv::ipc
