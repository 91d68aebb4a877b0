// checkBuffer: every length field of a received buffer against its size.
#include "messaging/buffer_check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <vector>

#include "tests/messaging/test_buffers.h"

namespace zv::messaging {
namespace {

using test::BufferLayout;
using test::makeBuffer;
namespace field = test::field;

// The request from SRC to DST with sequence 5, correlation id 300 and the
// items "abc" and 01 00 00 00: the 55-byte layout of the buffer format.
const std::vector<uint8_t> kExampleRequest = {
    0x37, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x04, 0x00, 0x20, 0x00, 0x04, 0x00,
    0x24, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x28, 0x00, 0x30, 0x00,
    0x2C, 0x01, 0x00, 0x00, 0x53, 0x52, 0x43, 0x00, 0x44, 0x53, 0x54, 0x00, 0x03, 0x00,
    0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x01, 0x00, 0x00, 0x00};

// With no items, the length table and the item data both start at offset 40, which is also the
// total length: an empty area may begin right at the buffer's end.
const std::vector<uint8_t> kExampleReply = {
    0x28, 0x00, 0x00, 0x00, 0x20, 0x00, 0x01, 0x00, 0x04, 0x00, 0x20, 0x00, 0x04, 0x00,
    0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x28, 0x00,
    0x2C, 0x01, 0x00, 0x00, 0x44, 0x53, 0x54, 0x00, 0x53, 0x52, 0x43, 0x00};

// Owns its text, because check destroys the copied bytes before its caller compares the names.
struct Names {
    std::string sender;
    std::string addressee;
};

// Fills names just when the verdict is kNone; after a fault the strings keep whatever the caller
// had in them.
BufferFault check(const std::vector<uint8_t>& bytes, Names* names = nullptr) {
    // An exact-size heap copy, so that a read past the end is caught by ASan.
    std::vector<uint8_t> copy(bytes);
    BufferNames views;
    // data() of an empty vector may or may not be null, so the empty case is pinned to a null
    // pointer with size 0.
    const BufferFault fault =
        checkBuffer(copy.empty() ? nullptr : copy.data(), copy.size(), &views);
    if (names != nullptr && fault == BufferFault::kNone) {
        names->sender = std::string(views.sender);
        names->addressee = std::string(views.addressee);
    }
    return fault;
}

TEST(BufferCheck, AcceptsTheFormatsOwnExamples) {
    Names names;
    ASSERT_EQ(check(kExampleRequest, &names), BufferFault::kNone);
    EXPECT_EQ(names.sender, "SRC");
    EXPECT_EQ(names.addressee, "DST");
    ASSERT_EQ(check(kExampleReply, &names), BufferFault::kNone);
    EXPECT_EQ(names.sender, "DST");
    EXPECT_EQ(names.addressee, "SRC");
}

TEST(BufferCheck, AcceptsEdgeShapesThatBuildersProduce) {
    BufferLayout empty;  // no names, no items: 34 bytes
    // 34 is the 32-byte header plus one NUL for each empty name. A name's length field counts its
    // NUL, so an empty name has length 1, and the length 0 tried among the malformed cases is a
    // fault.
    EXPECT_EQ(makeBuffer(empty).size(), 34u);
    Names names;
    ASSERT_EQ(check(makeBuffer(empty), &names), BufferFault::kNone);
    EXPECT_EQ(names.sender, "");
    EXPECT_EQ(names.addressee, "");

    BufferLayout zeroItem;
    zeroItem.sender = "A";
    zeroItem.addressee = "B";
    // Lengths 0, 3 and 0 sum to 3. The last item starts after the final data byte and takes none,
    // so a start at the end has to pass when the length is zero.
    zeroItem.items = {{}, {1, 2, 3}, {}};
    EXPECT_EQ(check(makeBuffer(zeroItem)), BufferFault::kNone);

    // The echo reply a node builds by itself: no items, both table offsets 0.
    BufferLayout echo;
    echo.kind = 3;
    echo.sender = "DST";
    echo.addressee = "SRC";
    std::vector<uint8_t> echoBytes = makeBuffer(echo);
    // With an item count of 0 the offsets must not be held to the rule that an area lies behind
    // the header. The same field set to 8 in the two-item request is kLengthTableOutside.
    test::putU16(echoBytes, field::kLengthTableOffset, 0);
    test::putU16(echoBytes, field::kItemDataOffset, 0);
    EXPECT_EQ(check(echoBytes), BufferFault::kNone);
}

struct MalformedCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> corrupt;
    BufferFault expected;
};

// Listed by its case name, not by its bytes.
void PrintTo(const MalformedCase& c, std::ostream* out) {
    *out << c.name;
}

class BufferCheckMalformed : public ::testing::TestWithParam<MalformedCase> {};

// Each case damages a fresh copy of the valid request. Where an edit breaks several rules, the
// expectation also fixes which one is reported: 31 bytes disagree with the stated 55 too, yet the
// answer is kTooShort.
TEST_P(BufferCheckMalformed, IsRejectedWithItsFault) {
    std::vector<uint8_t> bytes = kExampleRequest;
    GetParam().corrupt(bytes);
    EXPECT_EQ(check(bytes), GetParam().expected) << GetParam().name;
}

using B = std::vector<uint8_t>;

// In the request the sender takes bytes 32 to 35, the addressee 36 to 39, the length table 40 to
// 47 and the data 48 to 54. Several values miss by one byte against the size of 55: sender length
// 24 gives 32 + 24 = 56, addressee length 20 gives 36 + 20 = 56, and a first item of 4 gives 48 +
// 4 + 4 = 56.
INSTANTIATE_TEST_SUITE_P(
    Cases, BufferCheckMalformed,
    ::testing::Values(
        MalformedCase{"empty", [](B& b) { b.clear(); }, BufferFault::kTooShort},
        MalformedCase{"header cut", [](B& b) { b.resize(31); }, BufferFault::kTooShort},
        MalformedCase{"one byte missing", [](B& b) { b.pop_back(); }, BufferFault::kLengthMismatch},
        MalformedCase{"one byte extra", [](B& b) { b.push_back(0); }, BufferFault::kLengthMismatch},
        MalformedCase{"totalLength above size",
                      [](B& b) { test::putU32(b, field::kTotalLength, 56); },
                      BufferFault::kLengthMismatch},
        MalformedCase{"headerLength 31", [](B& b) { test::putU16(b, field::kHeaderLength, 31); },
                      BufferFault::kBadHeaderLength},
        MalformedCase{"sender offset inside header",
                      [](B& b) { test::putU16(b, field::kSenderNameOffset, 0); },
                      BufferFault::kSenderNameOutside},
        MalformedCase{"sender offset past end",
                      [](B& b) { test::putU16(b, field::kSenderNameOffset, 0xfff0); },
                      BufferFault::kSenderNameOutside},
        MalformedCase{"sender length 0", [](B& b) { test::putU16(b, field::kSenderNameLength, 0); },
                      BufferFault::kSenderNameOutside},
        MalformedCase{"sender length past end",
                      [](B& b) { test::putU16(b, field::kSenderNameLength, 24); },
                      BufferFault::kSenderNameOutside},
        MalformedCase{"sender not terminated", [](B& b) { b[35] = 'X'; },
                      BufferFault::kSenderNameUnterminated},
        MalformedCase{"sender NUL early", [](B& b) { b[33] = 0; },
                      BufferFault::kSenderNameUnterminated},
        MalformedCase{"addressee offset past end",
                      [](B& b) { test::putU16(b, field::kAddresseeNameOffset, 55); },
                      BufferFault::kAddresseeNameOutside},
        MalformedCase{"addressee length past end",
                      [](B& b) { test::putU16(b, field::kAddresseeNameLength, 20); },
                      BufferFault::kAddresseeNameOutside},
        MalformedCase{"addressee not terminated", [](B& b) { b[39] = 'X'; },
                      BufferFault::kAddresseeNameUnterminated},
        MalformedCase{"addressee NUL early", [](B& b) { b[37] = 0; },
                      BufferFault::kAddresseeNameUnterminated},
        MalformedCase{"item count beyond the table",
                      [](B& b) { test::putU16(b, field::kItemCount, 5); },
                      BufferFault::kLengthTableOutside},
        MalformedCase{"length table past end",
                      [](B& b) { test::putU16(b, field::kLengthTableOffset, 54); },
                      BufferFault::kLengthTableOutside},
        MalformedCase{"length table inside header",
                      [](B& b) { test::putU16(b, field::kLengthTableOffset, 8); },
                      BufferFault::kLengthTableOutside},
        MalformedCase{"item longer than the data", [](B& b) { test::putU32(b, 40, 4); },
                      BufferFault::kItemDataOutside},
        MalformedCase{"item lengths wrap 32 bits",
                      [](B& b) {
                          // 0xffffffff + 8 is 7 in 32-bit arithmetic, exactly the true data length
                          // 3 + 4. A sum kept in 32 bits would accept this buffer, so the lengths
                          // have to be added in a wider type or checked one by one.
                          test::putU32(b, 40, 0xffffffffu);
                          test::putU32(b, 44, 8);
                      },
                      BufferFault::kItemDataOutside},
        MalformedCase{"item data past end",
                      [](B& b) { test::putU16(b, field::kItemDataOffset, 0x4000); },
                      BufferFault::kItemDataOutside}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) {
        // GoogleTest takes letters, digits and underscores in a parameter name, so "headerLength
        // 31" becomes headerLength_31. Names must still differ after this, since duplicates are
        // refused.
        std::string name;
        for (const char* c = info.param.name; *c != '\0'; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    });

// checkBufferHead: the header area must be at hand, the item data need not.
struct HeadCase {
    // Becomes the test name unchanged, so it has to be made of letters, digits and underscores.
    const char* name;
    size_t head;  // bytes of kExampleRequest at hand (header area: 48)
    size_t size;  // the size the buffer is said to have
    BufferFault expected;
};

class BufferHeadCheck : public ::testing::TestWithParam<HeadCase> {};

TEST_P(BufferHeadCheck, JudgesTheHeaderAreaOfAnIncompleteBuffer) {
    const HeadCase& c = GetParam();
    // Only the head is copied, at its exact size: a read beyond it is caught
    // by ASan.
    std::vector<uint8_t> head(kExampleRequest.begin(), kExampleRequest.begin() + c.head);
    BufferNames names;
    EXPECT_EQ(checkBufferHead(head.empty() ? nullptr : head.data(), head.size(), c.size, &names),
              c.expected);
    if (c.expected == BufferFault::kNone) {
        EXPECT_EQ(names.sender, "SRC");
        EXPECT_EQ(names.addressee, "DST");
    }
}

// The cuts each stop one byte short: 47 inside the table that ends at 48, 39 before the
// addressee's NUL, 35 before the sender's, and 31 before the end of the 32-byte header. The last
// two cases have the whole header area, but a size of 56 or 54 against a stated 55.
INSTANTIATE_TEST_SUITE_P(
    Cases, BufferHeadCheck,
    ::testing::Values(HeadCase{"HeaderAreaOnly", 48, 55, BufferFault::kNone},
                      HeadCase{"HeaderAreaAndSomeItemBytes", 51, 55, BufferFault::kNone},
                      HeadCase{"Whole", 55, 55, BufferFault::kNone},
                      HeadCase{"LengthTableCut", 47, 55, BufferFault::kLengthTableOutside},
                      HeadCase{"AddresseeCut", 39, 55, BufferFault::kAddresseeNameOutside},
                      HeadCase{"SenderCut", 35, 55, BufferFault::kSenderNameOutside},
                      HeadCase{"HeaderCut", 31, 55, BufferFault::kTooShort},
                      HeadCase{"SizeIsNotTotalLength", 48, 56, BufferFault::kLengthMismatch},
                      HeadCase{"ItemsLongerThanTheSize", 48, 54, BufferFault::kLengthMismatch}),
    [](const ::testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

// Compares the two verdicts with each other and names no expected fault, so a rule changed in one
// check alone can show up here. 55 positions with 3 values give 165 buffers; some leave the byte
// as it was, which compares the accepting path too.
TEST(BufferHeadCheck, AWholeHeadJudgesAsCheckBufferForEveryCorruption) {
    // Every single-byte change of the example: both checks give one verdict.
    for (size_t at = 0; at < kExampleRequest.size(); ++at) {
        for (const uint8_t value : {uint8_t{0}, uint8_t{0x7f}, uint8_t{0xff}}) {
            // Starting from the example again keeps the change to one byte. Setting byte 0 to
            // 0xff, for instance, states a length of 255 for 55 bytes.
            std::vector<uint8_t> bytes(kExampleRequest);
            bytes[at] = value;
            EXPECT_EQ(checkBufferHead(bytes.data(), bytes.size(), bytes.size(), nullptr),
                      checkBuffer(bytes.data(), bytes.size(), nullptr))
                << "byte " << at << " = " << int{value};
        }
    }
}

}  // namespace
}  // namespace zv::messaging
