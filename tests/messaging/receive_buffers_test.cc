// Receiving datagrams into pooled buffers: every length, on both sides of the
// pooled head, comes out whole as a buffer of exactly its length; a short one
// without a copy.
#include "messaging/receive_buffers.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "messaging/limits.h"
#include "tests/messaging/datagram_pair.h"

namespace zv::messaging {
namespace {

using Pair = DatagramPair;

// Bytes that differ at every offset and from one length to the next, so that
// a part put in the wrong place, or left over from an earlier datagram, shows.
std::vector<uint8_t> patterned(size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + length + (i >> 8));
    }
    return bytes;
}

struct LengthCase {
    const char* what;
    size_t length;
};

class ReceivedLengths : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ReceivedLengths, ComeOutWholeAsABufferOfTheirLength) {
    const size_t length = GetParam().length;
    Pair pair;
    ASSERT_TRUE(pair.receiver.valid());
    ReceiveBuffers buffers;
    // Twice: the second datagram goes into a fresh head (or a reused one) and
    // must not show a byte of the first.
    for (size_t round = 0; round < 2; ++round) {
        const std::vector<uint8_t> sent = patterned(length - round);
        const ssize_t written = ::send(pair.sender.get(), sent.data(), sent.size(), 0);
        if (written < 0 && errno == EMSGSIZE) {
            GTEST_SKIP() << "net.core.wmem_max too small for " << sent.size() << " bytes";
        }
        ASSERT_EQ(written, static_cast<ssize_t>(sent.size()));
        Incoming incoming;
        ASSERT_EQ(buffers.receive(pair.receiver.get(), &incoming), ReceiveStatus::kReceived);
        EXPECT_FALSE(incoming.truncated);
        ASSERT_EQ(incoming.length, sent.size());
        const uint8_t* data = buffers.data();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(data, data + sent.size()), sent);
        OwnedBuffer taken = buffers.take(sent.size());
        ASSERT_NE(taken, nullptr);
        // What was parsed is what is handed over: no copy between the two.
        EXPECT_EQ(taken.get(), data);
        EXPECT_EQ(allocatedSize(taken.get()), sent.size());
        EXPECT_EQ(std::vector<uint8_t>(taken.get(), taken.get() + sent.size()), sent);
        EXPECT_EQ(buffers.data(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ReceivedLengths,
    // Each length and one byte less: the ends of the head, of half the body
    // (below it a datagram is joined, above it the body is handed over), of
    // the body, and of an inline datagram.
    ::testing::Values(LengthCase{"header", 32}, LengthCase{"atTheHead", kReceiveHeadLength},
                      LengthCase{"pastTheHead", kReceiveHeadLength + 2},
                      LengthCase{"atHalfTheBody", kReceiveBodyLength / 2},
                      LengthCase{"pastHalfTheBody", kReceiveBodyLength / 2 + 2},
                      LengthCase{"aBatch", 66000}, LengthCase{"atTheBody", kReceiveBodyLength},
                      LengthCase{"pastTheBody", kReceiveBodyLength + 2},
                      LengthCase{"theInlineLimit", kInlineLimit}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.what); });

TEST(ReceiveBuffers, ADatagramNotTakenLeavesItsHeadForTheNext) {
    Pair pair;
    ASSERT_TRUE(pair.receiver.valid());
    ReceiveBuffers buffers;
    const std::vector<uint8_t> first = patterned(100);
    const std::vector<uint8_t> second = patterned(60);
    ASSERT_EQ(::send(pair.sender.get(), first.data(), first.size(), 0), 100);
    ASSERT_EQ(::send(pair.sender.get(), second.data(), second.size(), 0), 60);
    Incoming dropped;
    ASSERT_EQ(buffers.receive(pair.receiver.get(), &dropped), ReceiveStatus::kReceived);
    const uint8_t* head = buffers.data();
    // Dropped (as a forged or malformed datagram is): not taken.
    Incoming incoming;
    ASSERT_EQ(buffers.receive(pair.receiver.get(), &incoming), ReceiveStatus::kReceived);
    EXPECT_EQ(buffers.data(), head) << "the same head, not a new allocation";
    OwnedBuffer taken = buffers.take(incoming.length);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(taken.get(), taken.get() + 60), second);
    Incoming none;
    EXPECT_EQ(buffers.receive(pair.receiver.get(), &none), ReceiveStatus::kEmpty);
    EXPECT_EQ(buffers.data(), nullptr);
}

TEST(ReceiveBuffers, ADatagramOverTheInlineLimitIsTruncatedAndNotHandedOver) {
    Pair pair;
    ASSERT_TRUE(pair.receiver.valid());
    ReceiveBuffers buffers;
    const std::vector<uint8_t> sent = patterned(kInlineLimit + 1);
    const ssize_t written = ::send(pair.sender.get(), sent.data(), sent.size(), 0);
    if (written < 0 && errno == EMSGSIZE) {
        GTEST_SKIP() << "net.core.wmem_max too small for " << sent.size() << " bytes";
    }
    ASSERT_EQ(written, static_cast<ssize_t>(sent.size()));
    Incoming incoming;
    ASSERT_EQ(buffers.receive(pair.receiver.get(), &incoming), ReceiveStatus::kReceived);
    EXPECT_TRUE(incoming.truncated);
    EXPECT_EQ(incoming.length, sent.size());
    EXPECT_EQ(buffers.data(), nullptr);
}

}  // namespace
}  // namespace zv::messaging
