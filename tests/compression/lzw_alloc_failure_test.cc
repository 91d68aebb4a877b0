// Table allocation: a failed allocation gives 8004, changes nothing and is
// retried by the next call; after the first call nothing is allocated per
// packet. The global allocation functions of this test program are replaced
// so that single allocations can be made to fail and all of them counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "compression/lzw_codec.h"

// The replacements pair malloc with free; the compiler, seeing new and free
// meet after inlining, would take them for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<int> failNothrowArrayCountdown{0};  // 0: never fail; n: fail the n-th
std::atomic<long> allocations{0};

void* allocate(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    int n = failNothrowArrayCountdown.load();
    if (n > 0) {
        failNothrowArrayCountdown.store(n - 1);
        if (n == 1) {
            allocations.fetch_add(1, std::memory_order_relaxed);
            return nullptr;
        }
    }
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace zv::compression {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kAbababa = {'A', 'B', 'A', 'B', 'A', 'B', 'A'};
const Bytes kAbababaStream = {0x20, 0x90, 0xA0, 0x70, 0x58, 0x00};

enum class Op { Encode, Decode };

struct FailCase {
    const char* name;
    Op op;
    // 1: slots, 2: suffixes; decoder only: 3 string stack, 4 string tails,
    // 5 string links
    int failingAllocation;
    uint32_t tablesReadyAfter;
    int decoderAreasAfter;  // how many of stack, tails, links exist after the failure
};

class LzwAllocationFailure : public ::testing::TestWithParam<FailCase> {};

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
    LzwCodec codec;
    Bytes out(64, 0xEE);
    uint32_t length = 12345;
    failNothrowArrayCountdown.store(tc.failingAllocation);
    EXPECT_EQ(run(codec, tc.op, out, &length), LZW_OUT_OF_MEMORY);
    failNothrowArrayCountdown.store(0);
    EXPECT_EQ(length, 12345u);
    EXPECT_EQ(out, Bytes(64, 0xEE));
    EXPECT_EQ(codec.tablesReady, tc.tablesReadyAfter);
    EXPECT_EQ(codec.slots != nullptr, tc.tablesReadyAfter != 0);
    EXPECT_EQ(codec.suffixes != nullptr, tc.tablesReadyAfter != 0);
    EXPECT_EQ(codec.stringStack != nullptr, tc.decoderAreasAfter >= 1);
    EXPECT_EQ(codec.stringTails != nullptr, tc.decoderAreasAfter >= 2);
    EXPECT_EQ(codec.stringLinks, nullptr);
    EXPECT_EQ(codec.nextCode, 259u);
    EXPECT_EQ(codec.codeWidth, 9u);

    ASSERT_EQ(run(codec, tc.op, out, &length), LZW_OK);
    const Bytes& expected = tc.op == Op::Encode ? kAbababaStream : kAbababa;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), expected);
}

INSTANTIATE_TEST_SUITE_P(Allocations, LzwAllocationFailure,
                         ::testing::Values(FailCase{"EncoderSlots", Op::Encode, 1, 0, 0},
                                           FailCase{"EncoderSuffixes", Op::Encode, 2, 0, 0},
                                           FailCase{"DecoderSlots", Op::Decode, 1, 0, 0},
                                           FailCase{"DecoderSuffixes", Op::Decode, 2, 0, 0},
                                           FailCase{"DecoderStringStack", Op::Decode, 3, 1, 0},
                                           FailCase{"DecoderStringTails", Op::Decode, 4, 1, 1},
                                           FailCase{"DecoderStringLinks", Op::Decode, 5, 1, 2}),
                         [](const auto& info) { return info.param.name; });

TEST(LzwAllocation, NothingIsAllocatedPerPacket) {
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

    const long before = allocations.load();
    uint32_t x = 1;
    for (int i = 0; i < 300; ++i) {
        for (uint8_t& b : packet) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>((i % 3 == 0) ? (x >> 24) : 'a' + (x >> 28));
        }
        ASSERT_EQ(encoder.encode(packet.data(), 3000, stream.data(), 12280, &length), LZW_OK);
        ASSERT_EQ(decoder.decode(stream.data(), length, expanded.data(), 3000, &expandedLength),
                  LZW_OK);
        ASSERT_EQ(expanded, packet);
    }
    EXPECT_EQ(allocations.load(), before);
}

}  // namespace
}  // namespace zv::compression
