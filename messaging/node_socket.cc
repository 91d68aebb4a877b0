/*
 * Gives each node name two Unix datagram sockets and carries buffers over them. openNodeSockets()
 * first binds an abstract claim address, which decides who owns the name, and only then replaces
 * the socket file that senders address. An Outgoing holds a buffer either inline or as a sealed
 * memory file whose descriptor travels beside a short frame, and sendOutgoing() changes to the
 * second form when the kernel refuses the size. On the receiving side receiveDatagramInto()
 * collects bytes, credentials and descriptors, sourceOfAddress() classifies the sender, and
 * parseMemoryFrame() with readSealedMemory() recover a buffer sent as a file.
 */
#include "messaging/node_socket.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "messaging/limits.h"
#include "messaging/little_endian.h"
#include "messaging/socket_directory.h"

namespace zv::messaging {
namespace {

constexpr char kClaimPrefix[] = "wzvipc/";
constexpr size_t kClaimPrefixLength = sizeof kClaimPrefix - 1;
static_assert(kTokenLength <= kMaxSocketNameLength, "a token must fit the socket directory");

constexpr char kFrameMagic[8] = {'W', 'Z', 'V', 'I', 'P', 'C', 'F', 'D'};
// Both seals must be on a received file: its contents cannot change and its size cannot drop below
// the length that was checked. Growth need not be sealed, since only the checked length is read.
constexpr int kRequiredSeals = F_SEAL_WRITE | F_SEAL_SHRINK;

// Room for a fully used send window, a few echoes and inline datagrams up to
// kInlineLimit; the kernel caps it at net.core.wmem_max (and a datagram larger
// than what the cap allows goes in a memory file instead).
constexpr int kSendBufferBytes = 1 << 20;

bool writeAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// A datagram socket as every node socket is made: close-on-exec.
UniqueFd datagramSocket() {
    return UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

bool isToken(std::string_view text) {
    if (text.size() != kTokenLength) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

NodeAddress claimAddress(std::string_view name) {
    const NodeToken token = cachedNodeToken(name);
    NodeAddress result;
    result.address.sun_family = AF_UNIX;
    char* path = result.address.sun_path;
    path[0] = '\0';  // abstract namespace
    std::memcpy(path + 1, kClaimPrefix, kClaimPrefixLength);
    std::memcpy(path + 1 + kClaimPrefixLength, token.view().data(), token.size());
    // An abstract name is delimited by its length alone, so exactly the leading NUL, the 7 prefix
    // bytes and the token are counted. Trailing zero bytes, if counted, would become part of the
    // name.
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                           kClaimPrefixLength + token.size());
    return result;
}

// Whether something is bound at the address: connect() of a throw-away
// datagram socket. Refused or missing means nothing; any other answer (a
// socket of another type, one connected elsewhere) still means it is held.
bool addressHeld(const NodeAddress& address) {
    UniqueFd probe = datagramSocket();
    if (!probe.valid() || address.length == 0) {
        return false;
    }
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address.address),
                  address.length) == 0) {
        return true;
    }
    // errno is read before the probe's destructor closes its descriptor. A socket file whose
    // holder was killed answers ECONNREFUSED and so counts as free.
    return errno != ECONNREFUSED && errno != ENOENT;
}

}  // namespace

std::string nodeToken(std::string_view name) {
    return std::string(cachedNodeToken(name).view());
}

NodeAddress directoryAddress(std::string_view leaf) {
    NodeAddress result;
    const std::string& directory = socketDirectory();
    // One byte stays reserved for the NUL: with a sun_path of 108 bytes, an 80-byte directory
    // takes a 26-byte leaf (107) but not a 27-byte one (108). Callers recognise the failure by a
    // length of 0.
    if (directory.empty() || directory.size() + 1 + leaf.size() >= sizeof result.address.sun_path) {
        return result;
    }
    result.address.sun_family = AF_UNIX;
    char* path = result.address.sun_path;
    std::memcpy(path, directory.data(), directory.size());
    path[directory.size()] = '/';
    std::memcpy(path + directory.size() + 1, leaf.data(), leaf.size());
    // The terminating NUL is counted, as the kernel counts it in the
    // addresses it reports.
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + directory.size() + 1 +
                                           leaf.size() + 1);
    return result;
}

NodeAddress nodeAddress(std::string_view name) {
    return directoryAddress(cachedNodeToken(name));
}

DatagramSource sourceOfAddress(const sockaddr_un& address, socklen_t length) {
    DatagramSource source;
    const size_t pathOffset = offsetof(sockaddr_un, sun_path);
    if (length <= pathOffset + 1 || length > sizeof address || address.sun_family != AF_UNIX ||
        address.sun_path[0] == '\0') {
        return source;
    }
    // A path address may or may not count its NUL; the path ends at the first.
    const std::string_view given(address.sun_path, length - pathOffset);
    const std::string_view path = given.substr(0, given.find('\0'));
    const std::string& directory = socketDirectory();
    // The slash is tested apart from the prefix: with directory /run/a, the path /run/ab/x begins
    // with the directory's 6 bytes, but byte 6 is 'b', so it is refused.
    if (directory.empty() || path.size() <= directory.size() + 1 ||
        path.substr(0, directory.size()) != directory || path[directory.size()] != '/') {
        return source;
    }
    const std::string_view leaf = path.substr(directory.size() + 1);
    if (leaf == kRouterSocketLeaf) {
        source.kind = SourceKind::kRouter;
    } else if (isToken(leaf)) {
        source.kind = SourceKind::kNode;
        source.token = NodeToken::fromText(leaf);
    }
    return source;
}

DatagramSource nodeSource(std::string_view name) {
    DatagramSource source;
    source.kind = SourceKind::kNode;
    source.token = cachedNodeToken(name);
    return source;
}

DatagramSource routerSource() {
    DatagramSource source;
    source.kind = SourceKind::kRouter;
    return source;
}

OpenResult openNodeSockets(std::string_view name, NodeSockets* sockets) {
    if (!prepareSocketDirectory()) {
        return OpenResult::kFailed;
    }
    // The kernel drops an abstract address once its socket is closed, even by a kill, whereas a
    // socket file stays behind. Binding the claim is therefore the atomic test for ownership, and
    // holding it is what entitles this process to unlink the path further down.
    UniqueFd claim = datagramSocket();
    if (!claim.valid()) {
        return OpenResult::kFailed;
    }
    // Shut before it is bound, so that not one datagram is ever queued on it.
    if (::shutdown(claim.get(), SHUT_RD) != 0) {
        return OpenResult::kFailed;
    }
    const NodeAddress claimed = claimAddress(name);
    if (::bind(claim.get(), reinterpret_cast<const sockaddr*>(&claimed.address), claimed.length) !=
        0) {
        return errno == EADDRINUSE ? OpenResult::kNameTaken : OpenResult::kFailed;
    }

    UniqueFd fd = datagramSocket();
    if (!fd.valid()) {
        return OpenResult::kFailed;
    }
    const int on = 1;
    const int sendBuffer = kSendBufferBytes;
    timeval sendTimeout{};
    sendTimeout.tv_sec = kSendTimeoutMs / 1000;
    sendTimeout.tv_usec = (kSendTimeoutMs % 1000) * 1000;
    // Set before the path is bound, so that the first datagram to arrive already brings its
    // sender's credentials, which the receive path judges it by.
    if (setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout) != 0) {
        return OpenResult::kFailed;
    }
    // Best effort: a smaller buffer only means fewer buffers in flight and
    // large ones in memory files.
    (void)setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    (void)setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &sendBuffer, sizeof sendBuffer);
    const NodeAddress address = nodeAddress(name);
    if (address.length == 0) {
        return OpenResult::kFailed;
    }
    // The name is ours: a file there was left by a holder that was killed.
    std::string path(address.address.sun_path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return OpenResult::kFailed;
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) !=
        0) {
        return OpenResult::kFailed;
    }
    sockets->claim = std::move(claim);
    sockets->data = std::move(fd);
    sockets->path = std::move(path);
    return OpenResult::kOpened;
}

void closeNodeSockets(NodeSockets* sockets) {
    // While the claim is held nobody else binds the path, so this removes
    // this node's file and no other.
    if (!sockets->path.empty()) {
        (void)::unlink(sockets->path.c_str());
        // With the path cleared, a second close cannot unlink a file that a later holder of the
        // name has bound by then.
        sockets->path.clear();
    }
    sockets->data.reset();
    sockets->claim.reset();
}

// Asks the claim, so the answer is true as soon as openNodeSockets() has bound it; nodeReachable()
// asks the data socket's path, which is bound later.
bool nodeNameInUse(std::string_view name) {
    return addressHeld(claimAddress(name));
}

bool nodeReachable(std::string_view name) {
    return addressHeld(nodeAddress(name));
}

// Copies the iovec entries but not the bytes they point to, so the caller's memory must stay valid
// until the last send of an inline Outgoing.
bool Outgoing::setParts(const iovec* parts, size_t count, size_t length) {
    if (count == 0 || count > kMaxOutgoingParts) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        parts_[i] = parts[i];
    }
    partCount_ = count;
    length_ = length;
    return true;
}

bool Outgoing::prepare(const uint8_t* buffer, size_t length) {
    const iovec whole{const_cast<uint8_t*>(buffer), length};
    return prepareParts(&whole, 1, length);
}

// length must be the sum of the parts' lengths. It chooses the form here, and for a memory file it
// is also announced in the frame, where a wrong sum makes readSealedMemory() refuse the file.
bool Outgoing::prepareParts(const iovec* parts, size_t count, size_t length) {
    if (length <= kInlineLimit) {
        // datagramParts() prefers a memory file whenever one is held, so one left from an earlier
        // prepare must go before an inline buffer is set.
        memory_.reset();
        return setParts(parts, count, length);
    }
    return prepareInMemoryFile(parts, count, length);
}

bool Outgoing::prepareInMemoryFile(const iovec* parts, size_t count, size_t length) {
    if (count == 0 || count > kMaxOutgoingParts) {
        return false;
    }
    UniqueFd memory(::memfd_create("wzvipc32-buffer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!memory.valid()) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        if (!writeAll(memory.get(), static_cast<const uint8_t*>(parts[i].iov_base),
                      parts[i].iov_len)) {
            return false;
        }
    }
    // Sealed only after the last write, since F_SEAL_WRITE ends writing for this process too.
    // F_SEAL_SEAL keeps the set of seals from being changed later.
    if (::fcntl(memory.get(), F_ADD_SEALS,
                F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        return false;
    }
    std::memcpy(frame_, kFrameMagic, sizeof kFrameMagic);
    writeU64Le(frame_ + 8, length);
    memory_ = std::move(memory);
    return setParts(parts, count, length);
}

size_t Outgoing::datagramParts(iovec* parts) const {
    if (memory_.valid()) {
        parts[0] = iovec{const_cast<uint8_t*>(frame_), sizeof frame_};
        return 1;
    }
    for (size_t i = 0; i < partCount_; ++i) {
        parts[i] = parts_[i];
    }
    return partCount_;
}

namespace {

// The kernel's answers to an inline datagram it cannot hold: larger than the
// socket's send buffer allows, or no memory for one linear block of its size.
bool refusedForSize(int error) {
    return error == EMSGSIZE || error == ENOBUFS || error == ENOMEM;
}

// One sendmsg. *tooLarge tells an inline datagram the kernel would not take
// for its size (then the result is kFailed).
SendResult sendOnce(int socket, const NodeAddress& to, const Outgoing& outgoing, bool waitForRoom,
                    bool* tooLarge) {
    *tooLarge = false;
    iovec parts[kMaxOutgoingParts];
    msghdr message{};
    message.msg_name = const_cast<sockaddr_un*>(&to.address);
    message.msg_namelen = to.length;
    message.msg_iov = parts;
    message.msg_iovlen = outgoing.datagramParts(parts);
    // Aligned for cmsghdr because CMSG_FIRSTHDR() returns a pointer into it. The kernel takes its
    // own reference to the descriptor during sendmsg, so the Outgoing may be destroyed after the
    // call.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (outgoing.memoryFile() >= 0) {
        const int fd = outgoing.memoryFile();
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof fd);
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    for (;;) {
        if (::sendmsg(socket, &message, MSG_NOSIGNAL | (waitForRoom ? 0 : MSG_DONTWAIT)) >= 0) {
            return SendResult::kSent;
        }
        // ENOENT means that there is no socket file, ECONNREFUSED that the file has no live socket
        // behind it. EAGAIN stands for a full queue both at once and after the send timeout has
        // run out.
        switch (errno) {
            case EINTR:
                continue;
            case ECONNREFUSED:
            case ENOENT:
                return SendResult::kNoSuchNode;
            case EAGAIN:
                return SendResult::kQueueFull;
            default:
                *tooLarge = outgoing.memoryFile() < 0 && refusedForSize(errno);
                return SendResult::kFailed;
        }
    }
}

}  // namespace

SendResult sendOutgoing(int socket, const NodeAddress& to, const Outgoing& outgoing,
                        bool waitForRoom) {
    bool tooLarge = false;
    const SendResult result = sendOnce(socket, to, outgoing, waitForRoom, &tooLarge);
    if (!tooLarge) {
        return result;
    }
    // The kernel's limit shows only by trying, so the buffer is written to a file and sent once
    // more. A second refusal is final: sendOnce() sets tooLarge only when there is no memory file.
    Outgoing inFile;
    if (!inFile.prepareInMemoryFile(outgoing.bufferParts(), outgoing.bufferPartCount(),
                                    outgoing.bufferLength())) {
        return SendResult::kFailed;
    }
    return sendOnce(socket, to, inFile, waitForRoom, &tooLarge);
}

ReceiveStatus receiveDatagram(int socket, uint8_t* data, size_t capacity, Incoming* incoming) {
    iovec part{data, capacity};
    return receiveDatagramInto(socket, &part, 1, incoming);
}

// incoming must be freshly made for each call: fdCount and haveCredentials are not cleared here,
// so old values would carry over.
ReceiveStatus receiveDatagramInto(int socket, iovec* parts, size_t partCount, Incoming* incoming) {
    msghdr message{};
    message.msg_name = &incoming->source;
    message.msg_namelen = sizeof incoming->source;
    message.msg_iov = parts;
    message.msg_iovlen = partCount;
    alignas(cmsghdr) char
        control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * kMaxReceivedFds)];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received;
    do {
        // MSG_TRUNC makes recvmsg return the datagram's full length: 70000 bytes arriving at 65536
        // bytes of room give length 70000 with truncated set. Check truncated before using length
        // as a count of stored bytes.
        received = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? ReceiveStatus::kEmpty
                                                         : ReceiveStatus::kFailed;
    }
    incoming->length = static_cast<size_t>(received);
    incoming->sourceLength = message.msg_namelen;
    incoming->truncated = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET) {
            continue;
        }
        if (header->cmsg_type == SCM_CREDENTIALS && header->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            ucred credentials{};
            std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
            incoming->haveCredentials = true;
            incoming->uid = credentials.uid;
        } else if (header->cmsg_type == SCM_RIGHTS) {
            // cmsg_len counts the header as well: with a 16-byte CMSG_LEN(0), two descriptors give
            // 24, and (24 - 16) / 4 = 2. Each is already open in this process and must be stored
            // or closed, or it would leak.
            const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                // Padding in the control buffer can leave room for a descriptor beyond
                // kMaxReceivedFds. It is closed and the datagram marked truncated, which
                // Node::receiveOne() drops as malformed.
                if (incoming->fdCount < kMaxReceivedFds) {
                    incoming->fds[incoming->fdCount++].reset(fd);
                } else {
                    ::close(fd);
                    incoming->truncated = true;
                }
            }
        }
    }
    return ReceiveStatus::kReceived;
}

bool parseMemoryFrame(const uint8_t* data, size_t length, uint64_t* bufferLength) {
    // The length is compared first, so memcmp() never reads past a short datagram.
    if (length != kMemoryFrameLength || std::memcmp(data, kFrameMagic, sizeof kFrameMagic) != 0) {
        return false;
    }
    *bufferLength = readU64Le(data + 8);
    return true;
}

bool readSealedMemory(int memoryFile, uint64_t length, OwnedBuffer* buffer) {
    const int seals = ::fcntl(memoryFile, F_GET_SEALS);
    struct stat status {};
    // The sign must be tested before the mask: a failed F_GET_SEALS gives -1, which has all bits
    // set and would pass as fully sealed. The size is capped before anything is allocated for it.
    if (seals < 0 || (seals & kRequiredSeals) != kRequiredSeals ||
        ::fstat(memoryFile, &status) != 0 || static_cast<uint64_t>(status.st_size) != length ||
        length > kMaxBufferLength) {
        return false;
    }
    OwnedBuffer copy(allocateBuffer(static_cast<size_t>(length)));
    if (!copy) {
        return false;
    }
    size_t done = 0;
    while (done < length) {
        // An explicit offset is needed because a passed descriptor shares its file position with
        // the sender's, and the sender's writes left that at the end, where read() would find
        // nothing.
        const ssize_t got =
            ::pread(memoryFile, copy.get() + done, length - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    *buffer = std::move(copy);
    return true;
}

}  // namespace zv::messaging
