// Who sent a datagram: node addresses and the sender names they may carry.
#include "messaging/sender_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "messaging/node_socket.h"
#include "messaging/remote_route.h"
#include "messaging/socket_directory.h"

namespace zv::messaging {
namespace {

// Copies the exact bytes of path, leading or embedded NULs included, and counts no terminating NUL
// in the length. An empty path thus gives a length that covers only the family, as an unbound
// socket has. The path must fit in sun_path; nothing here checks that.
sockaddr_un rawAddress(const std::string& path, socklen_t* length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    return address;
}

// The 100-character name shows that the path does not grow with the name, since only the
// fixed-length token goes into it. Reading the address back must give the same token.
TEST(NodeAddress, ANodesAddressGivesItsTokenAndNotItsName) {
    const std::string names[] = {"a", "GLTService", "with:colon", std::string(100, 'z')};
    for (const std::string& name : names) {
        const NodeAddress address = nodeAddress(name);
        ASSERT_GT(address.length, 0u) << name;
        const std::string path(address.address.sun_path);
        EXPECT_EQ(path, socketDirectory() + "/" + nodeToken(name));
        // A one-letter name such as "a" can turn up by chance in the directory or among the
        // token's hex digits, so only longer names are searched for.
        if (name.size() > 3) {
            EXPECT_EQ(path.find(name), std::string::npos) << path;
        }
        const DatagramSource source = sourceOfAddress(address.address, address.length);
        EXPECT_EQ(source.kind, SourceKind::kNode) << name;
        EXPECT_EQ(source.token, nodeToken(name));
    }
    const NodeAddress router = routerAddress(kRouterNodeName);
    EXPECT_EQ(sourceOfAddress(router.address, router.length).kind, SourceKind::kRouter);
}

// The length from nodeAddress counts the closing NUL. With one byte less the token must still come
// back whole, not short of its last digit.
TEST(NodeAddress, AddressesWithOrWithoutTheirNulMeanTheSame) {
    const NodeAddress address = nodeAddress("alice");
    const DatagramSource source = sourceOfAddress(address.address, address.length - 1);
    EXPECT_EQ(source.kind, SourceKind::kNode);
    EXPECT_EQ(source.token, nodeToken("alice"));
}

TEST(NodeAddress, OtherAddressesAreNoNodes) {
    const std::string directory = socketDirectory();
    const std::string token = nodeToken("alice");
    std::string upper = token;
    for (char& c : upper) {
        c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    }
    // Paths that start with a NUL are built with an explicit size, because a plain C string would
    // end at that byte: 8 is the NUL plus the seven characters of "wzvipc/". The autobound literal
    // is split in two so that the digit 1 is not read as part of the octal escape.
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"unbound (no path)", ""},
        {"autobound", std::string("\0"
                                  "1a2b3",
                                  6)},
        {"a claim", std::string("\0wzvipc/", 8) + token},
        {"the old abstract form", std::string("\0wzvipc/alice", 13)},
        {"another directory", "/tmp/elsewhere/" + token},
        {"a directory beside it", directory + "x/" + token},
        {"below it", directory + "/sub/" + token},
        {"the control socket", directory + "/control"},
        {"a plain name", directory + "/alice"},
        {"a short token", directory + "/" + token.substr(1)},
        {"upper-case hex", directory + "/" + upper},
        {"the directory itself", directory + "/"},
    };
    for (const auto& c : cases) {
        socklen_t length = 0;
        const sockaddr_un address = rawAddress(c.path, &length);
        EXPECT_EQ(sourceOfAddress(address, length).kind, SourceKind::kOther) << c.what;
    }
    // The same helper with an unaltered path gives a node, so the refusals above come from the
    // paths and not from how rawAddress builds them.
    socklen_t length = 0;
    sockaddr_un address = rawAddress(directory + "/" + token, &length);
    EXPECT_EQ(sourceOfAddress(address, length).kind, SourceKind::kNode) << "the case itself";
    // A length beyond the structure must be refused, as following it would read past the end of
    // the address.
    EXPECT_EQ(sourceOfAddress(address, sizeof address + 1).kind, SourceKind::kOther)
        << "overlong length";
    address.sun_family = AF_INET;
    EXPECT_EQ(sourceOfAddress(address, length).kind, SourceKind::kOther) << "another family";
}

// 32 hex digits stand for the first 16 of the digest's 32 bytes. Case matters in names, so names
// differing only in case get different tokens.
TEST(NodeToken, IsTheFirstHalfOfTheNamesSha256) {
    EXPECT_EQ(nodeToken("abc"), "ba7816bf8f01cfea414140de5dae2223");
    EXPECT_NE(nodeToken("alice"), nodeToken("Alice"));
}

// A runtime directory that is unset, empty, relative or too long falls back to a directory under
// /tmp that carries the user id. The long one has 71 characters; "/wzvipc/net-4026531840" adds 22
// and a slash with a token 33, which makes 126, more than the 108 bytes of sun_path on Linux.
TEST(SocketDirectory, NamedForTheRuntimeDirectoryTheUserAndTheNamespace) {
    const std::string longRuntime = "/" + std::string(70, 'r');
    const struct {
        const char* what;
        const char* runtime;
        const char* expected;
    } cases[] = {
        {"runtime directory", "/run/user/1000", "/run/user/1000/wzvipc/net-4026531840"},
        {"none", nullptr, "/tmp/wzvipc-1000/net-4026531840"},
        {"empty", "", "/tmp/wzvipc-1000/net-4026531840"},
        {"relative", "run/user/1000", "/tmp/wzvipc-1000/net-4026531840"},
        {"too long for a socket address", longRuntime.c_str(), "/tmp/wzvipc-1000/net-4026531840"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(socketDirectoryFor(c.runtime, 1000, 4026531840u), c.expected) << c.what;
    }
    uint64_t netns = 0;
    ASSERT_TRUE(networkNamespaceId(&netns));
    EXPECT_NE(socketDirectory().find("/net-" + std::to_string(netns)), std::string::npos)
        << socketDirectory();
}

// Both foreign-user cases pass true as the last argument, so a good result there cannot outweigh
// the credentials. In the last case even the matching uid does not count, because the first
// argument is false.
TEST(SenderCheck, CredentialsComeFirst) {
    const uint32_t me = static_cast<uint32_t>(::geteuid());
    EXPECT_EQ(checkSource(true, me, true), SenderVerdict::kGenuine);
    EXPECT_EQ(checkSource(true, me, false), SenderVerdict::kForged);
    EXPECT_EQ(checkSource(true, me + 1, true), SenderVerdict::kForeignUser);
    EXPECT_EQ(checkSource(false, me, true), SenderVerdict::kForeignUser);
}

// The local system is "host1". Its prefix may be left out and is matched without regard to case,
// while the node name is matched exactly. An empty prefix is not the same as none, and only one
// prefix is taken off, so "host1::host1::alice" does not name alice.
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
        EXPECT_EQ(checkSenderName(nodeSource(c.source), c.sender, "host1"), c.expected)
            << c.source << " as " << c.sender;
    }
}

}  // namespace
}  // namespace zv::messaging
