// Buffers that fail the layout checks are turned away by both parsers, which
// never read past the bytes at hand (AddressSanitizer watches every case: each
// buffer lives in a heap block of exactly its size).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ipc/ipc_message.h"
#include "ipc/message_buffer.h"
#include "tests/ipc/test_buffers.h"

namespace zv::ipc {
namespace {

using testing::Bytes;
using testing::makeBuffer;

// Every buffer here carries this one id, the seed requests as well as the replies, so a reply
// always finds its pending message by number.
constexpr uint32_t kId = 77;

// One way to spoil a good buffer. `damage` edits the vector in place and may also shrink it, and
// `what` names the case in a failed assertion.
struct Case {
    const char* what;
    std::function<void(Bytes*)> damage;
    // How many bytes the parser may read; 0: the whole (damaged) vector.
    size_t available = 0;
};

// The items are 3, 0 and 4 bytes long, so the length table has three 4-byte entries and the item
// data is 7 bytes. The empty middle item is there on purpose, and the cases below count on these
// lengths.
Bytes wellFormed(uint16_t kind) {
    return makeBuffer(kind, "SENDER", "ADDRESSEE", 1, kId,
                      {Bytes{1, 2, 3}, Bytes{}, Bytes{4, 5, 6, 7}});
}

void setU16(Bytes* b, size_t at, uint16_t v) {
    writeU16Le(b->data() + at, v);
}
void setU32(Bytes* b, size_t at, uint32_t v) {
    writeU32Le(b->data() + at, v);
}
// Looks the table up through the header, so call it before that offset is damaged. Entry i then
// lies at tableAt + 4 * i: +0 holds 3, +4 holds 0 and +8 holds 4.
size_t tableAt(const Bytes& b) {
    return readU16Le(b.data() + field::kLengthTableOffset);
}

// Each case breaks one rule of the layout, mostly by the smallest step. A totalLength of 31 is one
// below the 32-byte header, and a third item length of 5 instead of 4 makes the sum 8 where 7 data
// bytes are left.
std::vector<Case> malformedCases() {
    return {
        {"truncated: fewer bytes than totalLength", [](Bytes* b) { b->resize(b->size() - 1); }},
        {"truncated inside the header", [](Bytes* b) { b->resize(20); }},
        {"only four bytes", [](Bytes* b) { b->resize(4); }},
        {"totalLength below the header", [](Bytes* b) { setU32(b, 0, 31); }},
        {"totalLength beyond the bytes at hand",
         [](Bytes* b) { setU32(b, 0, static_cast<uint32_t>(b->size() + 1)); }},
        {"available smaller than totalLength", [](Bytes*) {}, 40},
        {"sender name offset at the end",
         [](Bytes* b) { setU16(b, field::kSenderNameOffset, static_cast<uint16_t>(b->size())); }},
        {"addressee name offset past the end",
         [](Bytes* b) { setU16(b, field::kAddresseeNameOffset, 0xFFFF); }},
        {"sender name without terminator",
         [](Bytes* b) {
             // The last byte is item data 07; point the name at it.
             setU16(b, field::kSenderNameOffset, static_cast<uint16_t>(b->size() - 1));
         }},
        {"addressee name running to the end",
         [](Bytes* b) {
             // The cut below also removes the length table and the items, so the count goes to
             // zero with them.
             setU16(b, field::kItemCount, 0);
             b->resize(32 + 7 + 3);  // "SENDER\0" then "ADD" with no NUL
             // The total is set to the new 32 + 7 + 3 = 42 bytes. Stated and real size agree, so
             // this case is about the name and not one more truncation.
             setU32(b, 0, static_cast<uint32_t>(b->size()));
         }},
        {"length table past the end",
         [](Bytes* b) {
             // Eight bytes before the end there is room for two 4-byte entries, while the item
             // count still asks for three.
             setU16(b, field::kLengthTableOffset, static_cast<uint16_t>(b->size() - 8));
         }},
        {"item count larger than the table",
         [](Bytes* b) { setU16(b, field::kItemCount, 0xFFFF); }},
        {"item data offset past the end",
         [](Bytes* b) { setU16(b, field::kItemDataOffset, static_cast<uint16_t>(b->size() + 1)); }},
        {"item lengths past the end", [](Bytes* b) { setU32(b, tableAt(*b) + 8, 5); }},
        {"item lengths that wrap 32 bits",
         [](Bytes* b) {
             // 3 + 0xFFFFFFFE + 4 wraps to 5 in 32 bits; the sum must not.
             setU32(b, tableAt(*b) + 4, 0xFFFFFFFE);
         }},
        {"one huge item length", [](Bytes* b) { setU32(b, tableAt(*b), 0xFFFFFFFF); }},
    };
}

// A vector shrunk by resize keeps its old capacity, so a read past its end could still land in
// memory it owns. The fresh array has no such slack.
std::unique_ptr<uint8_t[]> exactCopy(const Bytes& bytes) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return copy;
}

// Each case runs with both kinds, and each parser is given both, so every damage meets a parser at
// least once under the kind that parser is meant for.
TEST(MalformedBuffer, BothParsersRefuseEveryCase) {
    for (const Case& c : malformedCases()) {
        for (uint16_t kind : {MSG_REQUEST, MSG_REPLY}) {
            Bytes bytes = wellFormed(kind);
            c.damage(&bytes);
            const size_t available = c.available != 0 ? c.available : bytes.size();
            std::unique_ptr<uint8_t[]> heap = exactCopy(bytes);

            IpcMessage request(3);
            // The item put in beforehand makes the next checks mean something: a refused parse
            // must take the count from 1 to 0, not just leave an empty message empty.
            ASSERT_TRUE(request.addRequestItem("x", 1));
            EXPECT_EQ(request.parseRequest(heap.get(), available), 0) << c.what;
            EXPECT_EQ(request.requestCount(), 0u) << c.what;
            // The parser that leaves the items in the buffer checks the same.
            IpcMessage inPlace(3);
            ASSERT_TRUE(inPlace.addRequestItem("x", 1));
            EXPECT_EQ(inPlace.parseRequestInPlace(heap.get(), available), 0) << c.what;
            EXPECT_EQ(inPlace.requestCount(), 0u) << c.what;

            // A pending message with the buffer's id, so that only the layout
            // can make parseReply refuse.
            IpcMessage pending(0);
            const Bytes seed = makeBuffer(MSG_REQUEST, "A", "B", 0, kId, {});
            ASSERT_EQ(pending.parseRequest(seed.data(), seed.size()), 1);
            // A value other than 0, to show that parseReply clears the status even when it refuses
            // the buffer.
            pending.status = 9;
            EXPECT_EQ(pending.parseReply(heap.get(), available), 0) << c.what;
            EXPECT_EQ(pending.replyCount(), 0u) << c.what;
            EXPECT_EQ(pending.status, 0) << c.what;
        }
    }
}

TEST(MalformedBuffer, TheUndamagedBuffersParse) {
    // The cases above start from buffers that do parse.
    for (uint16_t kind : {MSG_REQUEST, MSG_REPLY}) {
        const Bytes bytes = wellFormed(kind);
        std::unique_ptr<uint8_t[]> heap = exactCopy(bytes);
        IpcMessage message(0);
        if (kind == MSG_REQUEST) {
            ASSERT_EQ(message.parseRequest(heap.get(), bytes.size()), 1);
            // Three, because the item of length 0 counts like the others.
            EXPECT_EQ(message.requestCount(), 3u);
            IpcMessage inPlace(0);
            ASSERT_EQ(inPlace.parseRequestInPlace(heap.get(), bytes.size()), 1);
            EXPECT_EQ(inPlace.requestCount(), 3u);
        } else {
            // parseReply needs a message that already has the reply's id, and parsing a seed
            // request is how the message gets it.
            const Bytes seed = makeBuffer(MSG_REQUEST, "A", "B", 0, kId, {});
            ASSERT_EQ(message.parseRequest(seed.data(), seed.size()), 1);
            ASSERT_EQ(message.parseReply(heap.get(), bytes.size()), 1);
            EXPECT_EQ(message.replyCount(), 3u);
        }
    }
}

TEST(MalformedBuffer, CheckLayoutAcceptsWhatTheParsersAccept) {
    struct Accepted {
        const char* what;
        std::function<void(Bytes*)> change;
    };
    const Accepted cases[] = {
        {"as built", [](Bytes*) {}},
        {"trailing bytes after the items",
         [](Bytes* b) {
             // The added byte is counted in totalLength but belongs to no item. The lengths still
             // sum to 7, so the items may end before the buffer does.
             b->push_back(0xAA);
             setU32(b, 0, static_cast<uint32_t>(b->size()));
         }},
        {"no items and table offsets 0",
         [](Bytes* b) {
             // Offsets of 0 point into the header, which is accepted here because with no items
             // there is nothing to look up through them.
             setU16(b, field::kItemCount, 0);
             setU16(b, field::kLengthTableOffset, 0);
             setU16(b, field::kItemDataOffset, 0);
         }},
        {"item data taking the buffer to its exact end", [](Bytes*) {}},
    };
    for (const Accepted& c : cases) {
        Bytes bytes = wellFormed(MSG_REQUEST);
        c.change(&bytes);
        BufferLayout layout;
        EXPECT_TRUE(checkLayout(bytes.data(), bytes.size(), &layout)) << c.what;
        EXPECT_STREQ(layout.senderName, "SENDER") << c.what;
        EXPECT_STREQ(layout.addresseeName, "ADDRESSEE") << c.what;
    }
}

}  // namespace
}  // namespace zv::ipc
