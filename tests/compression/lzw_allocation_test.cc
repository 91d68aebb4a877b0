// Table allocation: a failed allocation gives 8004, changes nothing and is
// retried by the next call; after the first call nothing is allocated per
// packet. The codec's allocation hook makes single allocations fail and
// counts them all.
#include <gtest/gtest.h>

#include <vector>

#include "compression/lzw_codec.h"

namespace zv::compression {
namespace {

int failCountdown = 0;  // 0: never fail; n: fail the n-th allocation from now
long allocations = 0;

// A false result makes the allocation fail. With failCountdown at 3, two calls return true and
// lower it to 1; the third lowers it to 0 and returns false. From then on the first operand is
// false, so later calls succeed and the countdown stays at 0. The failed attempt is counted too.
bool countAndMaybeFail() {
    ++allocations;
    return !(failCountdown > 0 && --failCountdown == 0);
}

// Installs the hook for one test and removes it again.
struct AllocationHook {
    // Both counters are globals that outlive a test, so they are reset before the hook goes in.
    AllocationHook() {
        failCountdown = 0;
        allocations = 0;
        setLzwAllocationHookForTesting(countAndMaybeFail);
    }
    // Being in a destructor, the removal also happens when a failed ASSERT leaves the test early.
    ~AllocationHook() { setLzwAllocationHookForTesting(nullptr); }
};

using Bytes = std::vector<uint8_t>;

const Bytes kAbababa = {'A', 'B', 'A', 'B', 'A', 'B', 'A'};
// The 9-bit codes 65, 66, 259, 261 and 256, 45 bits in all, padded with three zero bits to 6
// bytes.
const Bytes kAbababaStream = {0x20, 0x90, 0xA0, 0x70, 0x58, 0x00};

enum class Op { Encode, Decode };

struct FailCase {
    const char* name;
    Op op;
    // Encoder: 1 pair codes, 2 index keys, 3 index codes. Decoder: 1 slots,
    // 2 suffixes, 3 string stack, 4 string tails, 5 string links.
    int failingAllocation;
    // Stays 1 when a decoder allocation after the second fails: slots and suffixes are then kept
    // for the retry.
    uint32_t tablesReadyAfter;
    int decoderAreasAfter;  // how many of stack, tails, links exist after the failure
};

// Listed by its case name, not by its bytes.
void PrintTo(const FailCase& c, std::ostream* out) {
    *out << c.name;
}

class LzwAllocationFailure : public ::testing::TestWithParam<FailCase> {};

// The lengths 7 and 6 are the sizes of the two constants above and must change with them.
int run(LzwCodec& codec, Op op, Bytes& out, uint32_t* length) {
    if (op == Op::Encode) {
        return codec.encode(kAbababa.data(), 7, out.data(), static_cast<uint32_t>(out.size()),
                            length);
    }
    return codec.decode(kAbababaStream.data(), 6, out.data(), static_cast<uint32_t>(out.size()),
                        length);
}

TEST_P(LzwAllocationFailure, FailsWith8004ThenRetries) {
    const FailCase& tc = GetParam();
    AllocationHook hook;
    LzwCodec codec;
    Bytes out(64, 0xEE);
    // An arbitrary mark that shows whether the failed call wrote the length.
    uint32_t length = 12345;
    failCountdown = tc.failingAllocation;
    EXPECT_EQ(run(codec, tc.op, out, &length), LZW_OUT_OF_MEMORY);
    // The codec must stop at the first failure: the count includes the refused attempt, so it
    // equals that attempt's position.
    EXPECT_EQ(allocations, tc.failingAllocation);
    failCountdown = 0;
    EXPECT_EQ(length, 12345u);
    EXPECT_EQ(out, Bytes(64, 0xEE));
    EXPECT_EQ(codec.tablesReady, tc.tablesReadyAfter);
    // Slots and suffixes belong to the decoder and appear as a pair: if the second fails, the
    // first must not remain set.
    const bool decoderTables = tc.op == Op::Decode && tc.tablesReadyAfter != 0;
    EXPECT_EQ(codec.slots != nullptr, decoderTables);
    EXPECT_EQ(codec.suffixes != nullptr, decoderTables);
    // Null in every case: an encoder failure at the third allocation must not leave the first two
    // areas behind, and decoding does not create them.
    EXPECT_EQ(codec.pairCodes, nullptr);
    EXPECT_EQ(codec.indexKeys, nullptr);
    EXPECT_EQ(codec.indexCodes, nullptr);
    EXPECT_EQ(codec.stringStack != nullptr, tc.decoderAreasAfter >= 1);
    EXPECT_EQ(codec.stringTails != nullptr, tc.decoderAreasAfter >= 2);
    // The links are the decoder's last allocation, so no failing case gets as far as having them.
    EXPECT_EQ(codec.stringLinks, nullptr);
    // The coding state must still be that of a new codec, because the retry is compared with the
    // stream of a first packet.
    EXPECT_EQ(codec.nextCode, 259u);
    EXPECT_EQ(codec.codeWidth, 9u);

    // The retry uses the same codec, so it also proves that areas kept from the failed call are
    // usable.
    ASSERT_EQ(run(codec, tc.op, out, &length), LZW_OK);
    const Bytes& expected = tc.op == Op::Encode ? kAbababaStream : kAbababa;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), expected);
}

// The numbers follow the order in which the codec allocates; reordering its allocations means
// changing these rows.
INSTANTIATE_TEST_SUITE_P(Allocations, LzwAllocationFailure,
                         ::testing::Values(FailCase{"EncoderPairCodes", Op::Encode, 1, 0, 0},
                                           FailCase{"EncoderIndexKeys", Op::Encode, 2, 0, 0},
                                           FailCase{"EncoderIndexCodes", Op::Encode, 3, 0, 0},
                                           FailCase{"DecoderSlots", Op::Decode, 1, 0, 0},
                                           FailCase{"DecoderSuffixes", Op::Decode, 2, 0, 0},
                                           FailCase{"DecoderStringStack", Op::Decode, 3, 1, 0},
                                           FailCase{"DecoderStringTails", Op::Decode, 4, 1, 1},
                                           FailCase{"DecoderStringLinks", Op::Decode, 5, 1, 2}),
                         [](const auto& info) { return info.param.name; });

TEST(LzwAllocation, NothingIsAllocatedPerPacket) {
    AllocationHook hook;
    LzwCodec encoder;
    LzwCodec decoder;
    Bytes packet(3000);
    Bytes stream(12280);
    Bytes expanded(3000);
    uint32_t length = 0;
    uint32_t expandedLength = 0;
    // The first calls allocate the tables.
    ASSERT_EQ(encoder.encode(packet.data(), 3000, stream.data(), 12280, &length), LZW_OK);
    ASSERT_EQ(decoder.decode(stream.data(), length, expanded.data(), 3000, &expandedLength),
              LZW_OK);
    // Checking the exact count also shows that the hook sees the allocations, without which the
    // comparison at the end would prove nothing.
    EXPECT_EQ(allocations, 3 + 5);  // encoder: pairs, index keys and codes; decoder: its five

    const long before = allocations;
    uint32_t x = 1;
    for (int i = 0; i < 300; ++i) {
        for (uint8_t& b : packet) {
            x = x * 1103515245u + 12345u;
            // Every third packet takes the top 8 bits, giving any byte value; the others take the
            // top 4, giving the 16 letters 'a' to 'p', which repeat far more.
            b = static_cast<uint8_t>((i % 3 == 0) ? (x >> 24) : 'a' + (x >> 28));
        }
        ASSERT_EQ(encoder.encode(packet.data(), 3000, stream.data(), 12280, &length), LZW_OK);
        ASSERT_EQ(decoder.decode(stream.data(), length, expanded.data(), 3000, &expandedLength),
                  LZW_OK);
        // One encoder and one decoder serve all 300 packets, each decoded before the next is
        // encoded.
        ASSERT_EQ(expanded, packet);
    }
    EXPECT_EQ(allocations, before);
}

// A restarted codec must produce the stream of a new one while keeping its tables. Encoder and
// decoder restart together, before the same packet is sent again.
TEST(LzwAllocation, RestartAllocatesNothing) {
    AllocationHook hook;
    LzwCodec encoder;
    LzwCodec decoder;
    Bytes stream(64);
    Bytes expanded(7);
    uint32_t length = 0;
    uint32_t expandedLength = 0;
    ASSERT_EQ(encoder.encode(kAbababa.data(), 7, stream.data(), 64, &length), LZW_OK);
    ASSERT_EQ(decoder.decode(stream.data(), length, expanded.data(), 7, &expandedLength), LZW_OK);
    const long before = allocations;
    for (int i = 0; i < 3; ++i) {
        encoder.restart();
        decoder.restart();
        ASSERT_EQ(encoder.encode(kAbababa.data(), 7, stream.data(), 64, &length), LZW_OK);
        EXPECT_EQ(Bytes(stream.begin(), stream.begin() + length), kAbababaStream);
        ASSERT_EQ(decoder.decode(stream.data(), length, expanded.data(), 7, &expandedLength),
                  LZW_OK);
        EXPECT_EQ(expanded, kAbababa);
    }
    EXPECT_EQ(allocations, before);
}

}  // namespace
}  // namespace zv::compression
