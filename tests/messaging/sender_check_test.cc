// Who sent a datagram: node addresses and the sender names they may carry.
#include "messaging/sender_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "messaging/node_socket.h"

namespace zv::messaging {
namespace {

sockaddr_un rawAddress(const std::string& path, socklen_t* length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    return address;
}

TEST(NodeAddress, ANodesAddressGivesBackItsName) {
    const std::string names[] = {"a", "GLTService", "with:colon", std::string(100, 'z')};
    for (const std::string& name : names) {
        const NodeAddress address = nodeAddress(name);
        std::string_view back;
        ASSERT_TRUE(nodeNameOfAddress(address.address, address.length, &back)) << name;
        EXPECT_EQ(back, name);
    }
}

TEST(NodeAddress, OtherAddressesAreNoNodes) {
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"unbound (no path)", ""},
        {"autobound", std::string("\0"
                                  "1a2b3",
                                  6)},
        {"filesystem path", "/tmp/wzvipc/alice"},
        {"other abstract prefix", std::string("\0"
                                              "wzvipx/alice",
                                              13)},
        {"prefix without a name", std::string("\0"
                                              "wzvipc/",
                                              8)},
    };
    for (const auto& c : cases) {
        socklen_t length = 0;
        const sockaddr_un address = rawAddress(c.path, &length);
        std::string_view name;
        EXPECT_FALSE(nodeNameOfAddress(address, length, &name)) << c.what;
    }
    socklen_t length = 0;
    sockaddr_un address = rawAddress(std::string("\0"
                                                 "wzvipc/alice",
                                                 13),
                                     &length);
    std::string_view name;
    EXPECT_FALSE(nodeNameOfAddress(address, sizeof address + 1, &name)) << "overlong length";
    address.sun_family = AF_INET;
    EXPECT_FALSE(nodeNameOfAddress(address, length, &name)) << "another family";
}

TEST(SenderCheck, CredentialsComeFirst) {
    const uint32_t me = static_cast<uint32_t>(::geteuid());
    EXPECT_EQ(checkSource(true, me, true), SenderVerdict::kGenuine);
    EXPECT_EQ(checkSource(true, me, false), SenderVerdict::kForged);
    EXPECT_EQ(checkSource(true, me + 1, true), SenderVerdict::kForeignUser);
    EXPECT_EQ(checkSource(false, me, true), SenderVerdict::kForeignUser);
}

TEST(SenderCheck, TheSenderNameMustNameTheSendingNode) {
    const struct {
        const char* source;
        const char* sender;
        SenderVerdict expected;
    } cases[] = {
        {"alice", "alice", SenderVerdict::kGenuine},
        {"alice", "host1::alice", SenderVerdict::kGenuine},
        {"alice", "HOST1::alice", SenderVerdict::kGenuine},
        {"alice", "bob", SenderVerdict::kForged},
        {"alice", "Alice", SenderVerdict::kForged},
        {"alice", "alice2", SenderVerdict::kForged},
        {"alice", "host2::alice", SenderVerdict::kForged},
        {"alice", "::alice", SenderVerdict::kForged},
        {"alice", "", SenderVerdict::kForged},
        {"alice", "host1::host1::alice", SenderVerdict::kForged},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkSenderName(c.source, c.sender, "host1"), c.expected)
            << c.source << " as " << c.sender;
    }
}

}  // namespace
}  // namespace zv::messaging
