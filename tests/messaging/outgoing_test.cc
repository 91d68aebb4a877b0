// How a buffer leaves a node socket: inline up to kInlineLimit when the
// kernel takes it, in a sealed memory file beyond that or when the sending
// socket's buffer is too small for it inline. Either way the receiver gets the
// same bytes, also when the buffer is gathered from parts (a lent buffer).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/limits.h"
#include "messaging/node_socket.h"
#include "messaging/unique_fd.h"

namespace zv::messaging {
namespace {

struct OutgoingCase {
    const char* name;
    size_t length;
    int sendBuffer;  // SO_SNDBUF asked for on the sending socket
    bool inFile;     // expected to arrive in a memory file
};

// Listed by its case name, not by its bytes.
void PrintTo(const OutgoingCase& c, std::ostream* out) {
    *out << c.name;
}

class OutgoingTest : public ::testing::TestWithParam<OutgoingCase> {};

// A receiving socket on an abstract address of this process's own.
NodeAddress boundReceiver(UniqueFd* fd) {
    NodeAddress address;
    fd->reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd->valid()) {
        return address;
    }
    const std::string name = "wzvipc-outgoing-test/" + std::to_string(::getpid());
    address.address.sun_family = AF_UNIX;
    address.address.sun_path[0] = '\0';
    std::memcpy(address.address.sun_path + 1, name.data(), name.size());
    address.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) !=
        0) {
        address.length = 0;
    }
    return address;
}

TEST_P(OutgoingTest, ArrivesWholeInTheExpectedForm) {
    const OutgoingCase& c = GetParam();
    UniqueFd receiver;
    const NodeAddress to = boundReceiver(&receiver);
    ASSERT_NE(to.length, 0u);
    UniqueFd sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(sender.valid());
    ASSERT_EQ(::setsockopt(sender.get(), SOL_SOCKET, SO_SNDBUF, &c.sendBuffer, sizeof c.sendBuffer),
              0);
    int granted = 0;
    socklen_t grantedLength = sizeof granted;
    ASSERT_EQ(::getsockopt(sender.get(), SOL_SOCKET, SO_SNDBUF, &granted, &grantedLength), 0);
    if (!c.inFile && static_cast<size_t>(granted) < c.length + 4096) {
        GTEST_SKIP() << "net.core.wmem_max too small for " << c.length << " bytes inline";
    }

    std::vector<uint8_t> bytes(c.length);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    }
    // Whole, and gathered from parts of which one is empty.
    const size_t cut = 40 + (c.length - 40) / 3;
    const iovec parts[] = {{bytes.data(), 40},
                           {bytes.data() + 40, cut - 40},
                           {bytes.data() + cut, 0},
                           {bytes.data() + cut, c.length - cut}};
    for (const bool gathered : {false, true}) {
        SCOPED_TRACE(gathered ? "gathered from parts" : "whole");
        Outgoing outgoing;
        ASSERT_TRUE(gathered ? outgoing.prepareParts(parts, 4, bytes.size())
                             : outgoing.prepare(bytes.data(), bytes.size()));
        ASSERT_EQ(sendOutgoing(sender.get(), to, outgoing, false), SendResult::kSent);

        std::vector<uint8_t> scratch(kInlineLimit);
        Incoming incoming;
        ASSERT_EQ(receiveDatagram(receiver.get(), scratch.data(), scratch.size(), &incoming),
                  ReceiveStatus::kReceived);
        ASSERT_FALSE(incoming.truncated);
        if (!c.inFile) {
            EXPECT_EQ(incoming.fdCount, 0);
            ASSERT_EQ(incoming.length, bytes.size());
            EXPECT_EQ(std::memcmp(scratch.data(), bytes.data(), bytes.size()), 0);
            continue;
        }
        ASSERT_EQ(incoming.fdCount, 1);
        uint64_t fileLength = 0;
        ASSERT_TRUE(parseMemoryFrame(scratch.data(), incoming.length, &fileLength));
        ASSERT_EQ(fileLength, bytes.size());
        OwnedBuffer copy;
        ASSERT_TRUE(readSealedMemory(incoming.fds[0].get(), fileLength, &copy));
        EXPECT_EQ(std::memcmp(copy.get(), bytes.data(), bytes.size()), 0);
    }
}

TEST(OutgoingParts, NoPartsOrTooManyAreRefused) {
    uint8_t byte = 0;
    std::vector<iovec> parts(kMaxOutgoingParts + 1, iovec{&byte, 1});
    Outgoing outgoing;
    EXPECT_FALSE(outgoing.prepareParts(parts.data(), 0, 0));
    EXPECT_FALSE(outgoing.prepareParts(parts.data(), parts.size(), parts.size()));
    EXPECT_TRUE(outgoing.prepareParts(parts.data(), kMaxOutgoingParts, kMaxOutgoingParts));
}

// 64 KiB asked for is 128 KiB granted: a datagram past it is refused for its
// size, and must still arrive.
constexpr int kSmall = 64 * 1024;
constexpr int kLarge = 1 << 20;

INSTANTIATE_TEST_SUITE_P(
    Sizes, OutgoingTest,
    ::testing::Values(OutgoingCase{"SmallInline", 100, kSmall, false},
                      OutgoingCase{"OldLimitInline", 64 * 1024 + 1, kSmall, false},
                      OutgoingCase{"RefusedInlineGoesToFile", 200 * 1024, kSmall, true},
                      OutgoingCase{"LargeInline", 200 * 1024, kLarge, false},
                      OutgoingCase{"AtLimitInline", kInlineLimit, kLarge, false},
                      OutgoingCase{"PastLimitInFile", kInlineLimit + 1, kLarge, true},
                      OutgoingCase{"FarPastLimitInFile", 3u << 20, kLarge, true}),
    [](const ::testing::TestParamInfo<OutgoingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zv::messaging
