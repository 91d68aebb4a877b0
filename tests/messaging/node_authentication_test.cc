// What a node receives from sockets that are not honest nodes of this
// library: forged sender names, other users, malformed buffers and memory
// files. Each is dropped and counted; a marker sent afterwards through the
// library to the same node (its socket keeps arrival order) shows that the
// node has read past it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "messaging/limits.h"
#include "messaging/wzvipc32.h"
#include "messaging/wzvipc32_counters.h"
#include "tests/messaging/node_recorder.h"
#include "tests/messaging/socket_paths.h"
#include "tests/messaging/test_buffers.h"

namespace zv::messaging::test {
namespace {

// A socket address of that path (a leading NUL: abstract).
sockaddr_un socketAddress(const std::string& path, socklen_t* length) {
    // Value-initialising the structure zeroes sun_path, so a filesystem path shorter than the
    // array ends in a NUL after the copy.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit sun_path, since its whole size is copied. The length set next counts
    // exactly the path's bytes: an abstract name is delimited by that length alone, so one padding
    // NUL counted in would name a different socket.
    std::memcpy(address.sun_path, path.data(), path.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    return address;
}

// The library's node address for that name, whether or not a node of the library holds it.
sockaddr_un nodeSocketAddress(const std::string& name, socklen_t* length) {
    return socketAddress(dataPath(name), length);
}

// A datagram socket that speaks to nodes without the library.
class RawSocket {
  public:
    // Bound to the data socket of node `name` (which no node of the library
    // holds), or left unbound when it is empty.
    explicit RawSocket(const std::string& name)
        : RawSocket(name, name.empty() ? "" : dataPath(name)) {}
    // Bound to that path.
    RawSocket(const std::string& /*name*/, const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Room for a datagram past the library's inline limit.
        const int sendBuffer = 1 << 20;
        (void)::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        if (!path.empty()) {
            socklen_t length = 0;
            const sockaddr_un address = socketAddress(path, &length);
            // Only a filesystem path leaves a file behind. It is remembered for the destructor,
            // and a stale file is removed first because bind fails with EADDRINUSE when the path
            // exists.
            if (path[0] != '\0') {
                path_ = path;
                ::unlink(path.c_str());
            }
            bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
        } else {
            // An unbound socket has nothing to bind, so it counts as ready once the descriptor
            // exists.
            bound_ = fd_ >= 0;
        }
    }
    ~RawSocket() {
        ::close(fd_);
        // Closing a Unix socket does not remove its file. Removing it here lets the next case bind
        // the same path again.
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    // The constructor reports nothing itself, so tests assert this before they send.
    bool ok() const { return fd_ >= 0 && bound_; }
    int fd() const { return fd_; }

    // True means the kernel took the whole datagram, not that the node accepted it. A passFd below
    // 0 sends no control data; otherwise the descriptor travels with the bytes, and the caller
    // still owns and closes its own copy.
    bool send(const std::string& to, const std::vector<uint8_t>& bytes, int passFd = -1) {
        socklen_t length = 0;
        sockaddr_un address = nodeSocketAddress(to, &length);
        iovec part{const_cast<uint8_t*>(bytes.data()), bytes.size()};
        msghdr message{};
        message.msg_name = &address;
        message.msg_namelen = length;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        // The CMSG macros treat this array as a cmsghdr, so it needs that type's alignment.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (passFd >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            // CMSG_LEN leaves out the trailing padding that CMSG_SPACE includes in msg_controllen.
            // On 64-bit Linux a 4-byte int gives 20 here and 24 there.
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &passFd, sizeof passFd);
        }
        return ::sendmsg(fd_, &message, 0) == static_cast<ssize_t>(bytes.size());
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
    std::string path_;
};

// Tests compare two of these snapshots instead of absolute values, so counts left by earlier cases
// do not matter.
WzvCounters counters() {
    WzvCounters c{};
    WzvGetCounters(&c, sizeof c);
    return c;
}

// The sender is only what the buffer claims; the socket it is sent from decides whether the claim
// holds. The item carries number 7, which differs from kMarker, so onlyMarkerArrived can tell this
// buffer from the marker.
std::vector<uint8_t> bufferFrom(const std::string& sender, size_t itemSize = 8) {
    BufferLayout layout;
    layout.sender = sender;
    layout.addressee = unique("au-victim");
    layout.items.push_back(numberedItem(7, itemSize));
    return makeBuffer(layout);
}

// A memory file holding bytes, sealed as the library seals its own, or not.
int memoryFile(const std::vector<uint8_t>& bytes, bool seal) {
    // Without MFD_ALLOW_SEALING the file starts with F_SEAL_SEAL set, and adding the seals below
    // would fail.
    const int fd = ::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        return -1;
    }
    // The seals go on after the write, since F_SEAL_WRITE forbids changing the contents.
    // F_SEAL_SEAL then fixes the set of seals itself.
    if (seal) {
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    }
    return fd;
}

// Builds the 16-byte datagram that stands in for a buffer kept in a memory file: an 8-byte tag,
// then the length as 64 bits, lowest byte first. A length of 100 gives 0x64 followed by seven zero
// bytes.
std::vector<uint8_t> memoryFrame(uint64_t length) {
    std::vector<uint8_t> frame = {'W', 'Z', 'V', 'I', 'P', 'C', 'F', 'D'};
    for (int i = 0; i < 8; ++i) {
        frame.push_back(static_cast<uint8_t>(length >> (8 * i)));
    }
    return frame;
}

// Two library nodes live in the test process: the victim receives the raw datagrams, and alice
// sends the marker that proves the victim has read past them. Each test gets a new fixture, so
// both recorders start empty.
class NodeAuthenticationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(CreateSvcNode(unique("au-victim"), &victim_, recordingCallback), 0u);
        ASSERT_NE(CreateSvcNode(unique("au-alice"), &alice_, recordingCallback), 0u);
    }
    // The nodes go before the recorders, whose addresses they were given as callback context.
    void TearDown() override {
        DeleteSvcNode(unique("au-victim"));
        DeleteSvcNode(unique("au-alice"));
    }

    // Sends the marker from alice through the library and waits for it; true
    // when it is the only buffer the victim got since `before`.
    bool onlyMarkerArrived(size_t before) {
        // Pumping starts only if the library accepted the marker. The wait ends at the first new
        // buffer, whichever it is, so the check below must still tell which one came.
        if (sendNumbered(unique("au-alice"), unique("au-victim"), kMarker) != 1 ||
            !pumpUntil([&] { return victim_.buffers.size() > before; })) {
            return false;
        }
        // With before at 3, a lone marker leaves 4 buffers and the marker last. Had the raw
        // datagram been delivered, it would come first: the size would be 5, or still 4 with
        // number 7 at the back, and both give false.
        return victim_.buffers.size() == before + 1 &&
               itemNumber(victim_.buffers.back().items.at(0)) == kMarker;
    }

    static constexpr uint32_t kMarker = 0xabcdef;
    Recorder victim_;
    Recorder alice_;
};

// Pairs the address a datagram really comes from with the sender name written inside it.
struct ForgeryCase {
    const char* what;
    std::string socketPath;  // "" for an unbound socket
    std::string claimedSender;
};

TEST_F(NodeAuthenticationTest, ForgedSenderNamesAreDroppedAndCounted) {
    // Same token as alice's socket but a different directory, so comparing only the last part of
    // the path would wrongly match.
    const std::string elsewhere = ::testing::TempDir() + "/" + tokenOf(unique("au-alice"));
    // The old abstract address is built with an explicit length of 8, the NUL plus the seven
    // characters of "wzvipc/", because a plain C string would end at its leading NUL.
    const ForgeryCase cases[] = {
        {"unbound socket claims a node", "", unique("au-alice")},
        {"another node's socket claims alice", dataPath(unique("au-eve")), unique("au-alice")},
        {"claims a name that differs by case", dataPath(unique("au-eve")), unique("AU-EVE")},
        {"claims a longer name", dataPath(unique("au-eve")), unique("au-eve2")},
        {"claims the system-qualified form", dataPath(unique("au-eve")), unique("thissys::au-eve")},
        {"alice's token in another directory", elsewhere, unique("au-alice")},
        {"the old abstract address of alice", std::string("\0wzvipc/", 8) + unique("au-alice"),
         unique("au-alice")},
        {"an abstract socket named like a claim", claimPath(unique("au-eve")), unique("au-eve")},
    };
    for (const ForgeryCase& c : cases) {
        // Created inside the loop so that its destructor removes the socket file before the next
        // row binds the same path. This constructor ignores its first argument and uses only the
        // path.
        RawSocket raw("", c.socketPath);
        ASSERT_TRUE(raw.ok()) << c.what;
        const size_t before = victim_.buffers.size();
        const uint64_t forged = counters().droppedForged;
        ASSERT_TRUE(raw.send(unique("au-victim"), bufferFrom(c.claimedSender))) << c.what;
        // This has to come before the counter check: once the marker has arrived, the forged
        // datagram ahead of it has been handled and counted.
        EXPECT_TRUE(onlyMarkerArrived(before)) << c.what;
        EXPECT_EQ(counters().droppedForged, forged + 1) << c.what;
    }
}

// The counterpart of the forgery cases: carol is never registered with the library, yet her buffer
// is delivered because the socket is bound to the path that belongs to the claimed name.
TEST_F(NodeAuthenticationTest, ASocketHoldingTheNamedNodesAddressIsBelieved) {
    RawSocket carol(unique("au-carol"));
    ASSERT_TRUE(carol.ok());
    const uint64_t delivered = counters().delivered;
    ASSERT_TRUE(carol.send(unique("au-victim"), bufferFrom(unique("au-carol"))));
    ASSERT_TRUE(pumpUntil([&] { return !victim_.buffers.empty(); }));
    EXPECT_EQ(victim_.buffers[0].sender, unique("au-carol"));
    EXPECT_EQ(counters().delivered, delivered + 1);
}

TEST_F(NodeAuthenticationTest, TheNodesNameQualifiedWithThisSystemIsItsOwn) {
    char system[256] = {};
    ASSERT_GT(LocalSysName(system, sizeof system), 0);
    RawSocket carol(unique("au-carol"));
    ASSERT_TRUE(carol.ok());
    const std::string spelt = std::string(system) + "::" + unique("au-carol");
    ASSERT_TRUE(carol.send(unique("au-victim"), bufferFrom(spelt)));
    ASSERT_TRUE(pumpUntil([&] { return !victim_.buffers.empty(); }));
    // The name is delivered as the sender spelt it, with the system prefix kept.
    EXPECT_EQ(victim_.buffers[0].sender, spelt);
}

// Every case comes from a socket correctly bound as carol and, where a sender is named, names
// carol, so the form of the datagram is the only reason left to drop it.
TEST_F(NodeAuthenticationTest, MalformedDatagramsAreDroppedAndCounted) {
    using Corrupt = std::function<std::vector<uint8_t>()>;
    struct Case {
        const char* what;
        Corrupt make;
    };
    const Case cases[] = {
        {"ten bytes", [] { return std::vector<uint8_t>(10, 0x20); }},
        {"cut short by one",
         [] {
             auto b = bufferFrom(unique("au-carol"));
             // The header still states the full length, so the datagram is one byte shorter than
             // it claims.
             b.pop_back();
             return b;
         }},
        {"headerLength 33",
         [] {
             auto b = bufferFrom(unique("au-carol"));
             // One more than 32, the offset at which the sender name starts.
             putU16(b, field::kHeaderLength, 33);
             return b;
         }},
        {"sender name without its NUL",
         [] {
             auto b = bufferFrom(unique("au-carol"));
             // The sender name starts at offset 32, so 32 plus its size is the index of its
             // terminator. Overwriting that makes the name run on into the bytes after it.
             b[32 + unique("au-carol").size()] = 'x';
             return b;
         }},
        {"item length past the end",
         [] {
             auto b = bufferFrom(unique("au-carol"));
             // The position of the length table is read from the header, and its first entry is
             // raised to 1000 although the only item holds 8 bytes.
             putU32(b, getU16(b.data(), field::kLengthTableOffset), 1000);
             return b;
         }},
        {"inline datagram above the inline limit",
         [] { return bufferFrom(unique("au-carol"), kInlineLimit + 4000); }},
        {"frame without its memory file", [] { return memoryFrame(100); }},
    };
    RawSocket carol(unique("au-carol"));
    ASSERT_TRUE(carol.ok());
    for (const Case& c : cases) {
        const size_t before = victim_.buffers.size();
        const uint64_t malformed = counters().droppedMalformed;
        ASSERT_TRUE(carol.send(unique("au-victim"), c.make())) << c.what;
        EXPECT_TRUE(onlyMarkerArrived(before)) << c.what;
        EXPECT_EQ(counters().droppedMalformed, malformed + 1) << c.what;
    }
    // None of the broken buffers got as far as the recorder in a form it could not parse.
    EXPECT_EQ(victim_.unreadable, 0);
}

TEST_F(NodeAuthenticationTest, MemoryFilesMustBeSealedAndMatchTheirFrame) {
    RawSocket carol(unique("au-carol"));
    ASSERT_TRUE(carol.ok());
    const std::vector<uint8_t> big = bufferFrom(unique("au-carol"), 100000);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        int fd;
    };
    // The descriptors are opened as the table is built, and the loop closes each one after its
    // send, including the read end of the pipe. The last row's buffer is well formed by itself;
    // the descriptor beside it is what makes it malformed.
    const Case cases[] = {
        {"unsealed memory file", memoryFrame(big.size()), memoryFile(big, false)},
        {"frame states another length", memoryFrame(big.size() - 1), memoryFile(big, true)},
        {"a pipe instead of a memory file", memoryFrame(big.size()), pipeEnds[0]},
        {"a descriptor beside an inline buffer", bufferFrom(unique("au-carol")),
         memoryFile(big, true)},
    };
    for (const Case& c : cases) {
        ASSERT_GE(c.fd, 0) << c.what;
        const size_t before = victim_.buffers.size();
        const uint64_t malformed = counters().droppedMalformed;
        // A descriptor in flight holds its own reference to the open file, so ours can be closed
        // at once, before the victim has read the datagram.
        ASSERT_TRUE(carol.send(unique("au-victim"), c.datagram, c.fd)) << c.what;
        ::close(c.fd);
        EXPECT_TRUE(onlyMarkerArrived(before)) << c.what;
        EXPECT_EQ(counters().droppedMalformed, malformed + 1) << c.what;
    }
    ::close(pipeEnds[1]);

    // A sealed file naming a forged sender is read, then refused as forged.
    const uint64_t forged = counters().droppedForged;
    const size_t before = victim_.buffers.size();
    // Sealed and of the stated length, this file passes the checks above. Only the name alice
    // inside it disagrees with carol's socket, so the forged counter moves.
    const std::vector<uint8_t> lying = bufferFrom(unique("au-alice"), 100000);
    const int lyingFd = memoryFile(lying, true);
    ASSERT_TRUE(carol.send(unique("au-victim"), memoryFrame(lying.size()), lyingFd));
    ::close(lyingFd);
    EXPECT_TRUE(onlyMarkerArrived(before));
    EXPECT_EQ(counters().droppedForged, forged + 1);

    // And the honest form is delivered whole.
    const int goodFd = memoryFile(big, true);
    ASSERT_TRUE(carol.send(unique("au-victim"), memoryFrame(big.size()), goodFd));
    ::close(goodFd);
    const size_t count = victim_.buffers.size();
    ASSERT_TRUE(pumpUntil([&] { return victim_.buffers.size() > count; }));
    // Encoding the received layout again and comparing it with the sent bytes covers names, header
    // fields and the whole 100000-byte item in one check.
    EXPECT_EQ(makeBuffer(victim_.buffers.back()), big);
}

// Runs body as user nobody in a child process; its exit code.
int asNobody(const std::function<bool()>& body) {
    // The body runs on a copy of the test's memory, so nothing it changes is seen by the parent;
    // only its result comes back, as the exit code. The child leaves through _exit so that no exit
    // handlers or destructors run twice, such as the one that removes a RawSocket's file.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group changes first, because after giving up root the process may no longer change
        // it.
        const bool ok = ::setresgid(65534, 65534, 65534) == 0 &&
                        ::setresuid(65534, 65534, 65534) == 0 && body();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        // Distinct from 0 and 1, so a failed fork or a child killed by a signal never passes for a
        // result of the body.
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST_F(NodeAuthenticationTest, BuffersFromAnotherUserAreDroppedAndCounted) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to become another user";
    }
    // A socket bound and connected to the victim, then used by another user
    // (as if it had been handed over): the path check is behind it, the
    // credentials of the datagram still say who sent it.
    const std::vector<uint8_t> datagram = bufferFrom(unique("au-mallory"));
    // Bound under the very name the buffer claims, so the sender check has nothing to object to
    // and only the user differs.
    RawSocket raw(unique("au-mallory"));
    ASSERT_TRUE(raw.ok());
    socklen_t victimLength = 0;
    const sockaddr_un victim = nodeSocketAddress(unique("au-victim"), &victimLength);
    const int fd = raw.fd();
    // Connecting happens while still root, since the permission to reach the path is checked here
    // and not again for each send on the connected socket.
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&victim), victimLength), 0);
    const uint64_t foreign = counters().droppedForeignUser;
    const size_t before = victim_.buffers.size();
    ASSERT_EQ(asNobody([&] {
                  return ::send(fd, datagram.data(), datagram.size(), 0) ==
                         static_cast<ssize_t>(datagram.size());
              }),
              0);
    EXPECT_TRUE(onlyMarkerArrived(before));
    EXPECT_EQ(counters().droppedForeignUser, foreign + 1);
}

TEST_F(NodeAuthenticationTest, AnotherUserReachesNoQueueOfANode) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to become another user";
    }
    // Everything another user could aim at: the node's data socket (the
    // kernel refuses the path), its claim (shut for reading), a socket of its
    // own in the directory, the old abstract address.
    const std::vector<uint8_t> datagram = bufferFrom(unique("au-victim"));
    // Each target is refused for its own reason: EACCES from file permissions, EPIPE from a socket
    // shut for reading, ECONNREFUSED from a name nobody has bound. Checking the exact error keeps
    // an unrelated failure from passing.
    const struct {
        const char* what;
        std::string path;
        int error;
    } targets[] = {
        {"the data socket", dataPath(unique("au-victim")), EACCES},
        {"the claim", claimPath(unique("au-victim")), EPIPE},
        {"the old abstract address", std::string("\0wzvipc/", 8) + unique("au-victim"),
         ECONNREFUSED},
    };
    const WzvCounters before = counters();
    const size_t arrived = victim_.buffers.size();
    for (const auto& t : targets) {
        socklen_t length = 0;
        const sockaddr_un address = socketAddress(t.path, &length);
        // The error is compared inside the child, as its errno is not visible to the parent.
        // MSG_DONTWAIT turns a full queue into EAGAIN, which fails the check instead of hanging
        // the test.
        EXPECT_EQ(asNobody([&] {
                      const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
                      return fd >= 0 &&
                             ::sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                      reinterpret_cast<const sockaddr*>(&address), length) < 0 &&
                             errno == t.error;
                  }),
                  0)
            << t.what;
    }
    socklen_t length = 0;
    const sockaddr_un beside = socketAddress(dataPath(unique("au-mallory")), &length);
    EXPECT_EQ(asNobody([&] {
                  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
                  return fd >= 0 &&
                         ::bind(fd, reinterpret_cast<const sockaddr*>(&beside), length) < 0 &&
                         errno == EACCES;
              }),
              0)
        << "a socket of its own in the directory";
    // One marker covers all the attempts, because the buffer count was taken before the first of
    // them.
    EXPECT_TRUE(onlyMarkerArrived(arrived));
    const WzvCounters after = counters();
    // Unlike the handed-over socket of the previous test, which adds one to this counter, these
    // attempts end in the kernel, so the library sees nothing to drop and no counter moves.
    EXPECT_EQ(after.droppedForeignUser, before.droppedForeignUser);
    EXPECT_EQ(after.droppedForged, before.droppedForged);
    EXPECT_EQ(after.droppedMalformed, before.droppedMalformed);
}

}  // namespace
}  // namespace zv::messaging::test
