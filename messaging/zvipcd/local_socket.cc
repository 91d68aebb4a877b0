/*
 * Exchanges datagrams with local nodes and opens the listening control socket. open() takes an
 * exclusive file lock before it binds, because binding removes whatever file has that name;
 * openControlSocket() relies on the same lock. receive() checks uid, source address, truncation,
 * size and content in that order, and stops at the first that fails. What it hands out points into
 * scratch_ for a plain datagram or into large_ for a memory file, and both are reused by the next
 * receive.
 */
#include "messaging/zvipcd/local_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "messaging/buffer_check.h"
#include "messaging/limits.h"
#include "messaging/node_name.h"
#include "messaging/remote_route.h"
#include "messaging/socket_directory.h"

namespace zv::zvipcd {
namespace {

// Room for bursts from the nodes and towards them; the kernel caps these at
// net.core.rmem_max and wmem_max.
constexpr int kSocketBufferBytes = 4 << 20;

constexpr char kLockLeaf[] = "/router.lock";

// Binds the router's socket of that name, replacing the file a router that
// was killed left behind. REQUIRES: the router lock is held.
bool bindName(int fd, std::string_view name, std::string* error) {
    const messaging::NodeAddress address = messaging::routerAddress(name);
    if (address.length == 0) {
        *error = "cannot tell this system's network namespace";
        return false;
    }
    // bind() refuses a path that exists, so the old file goes first; ENOENT only means there was
    // none. Without the lock this would take the name away from a running router.
    if ((::unlink(address.address.sun_path) != 0 && errno != ENOENT) ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
        *error = std::string("cannot bind the local socket ") + address.address.sun_path + ": " +
                 std::strerror(errno);
        return false;
    }
    return true;
}

bool takeRouterLock(messaging::UniqueFd* lock, std::string* error) {
    if (!messaging::prepareSocketDirectory()) {
        *error = "cannot use the socket directory " + messaging::socketDirectory() +
                 " (it must be a directory of this user, mode 0700, not a link)";
        return false;
    }
    const std::string path = messaging::socketDirectory() + kLockLeaf;
    // O_NOFOLLOW refuses a symbolic link in place of the lock file. O_CLOEXEC keeps the descriptor
    // out of programs this process may start, which would otherwise hold the lock on after it
    // ends.
    messaging::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // The lock belongs to this open file and lasts as long as its descriptor, which is why the
    // descriptor is handed to the caller. LOCK_NB makes a second router fail at once instead of
    // waiting.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK
                     ? "another router already runs on this system for this user (" + path +
                           " is locked)"
                     : "cannot lock " + path + ": " + std::strerror(errno);
        return false;
    }
    *lock = std::move(fd);
    return true;
}

}  // namespace

bool LocalSocket::open(size_t maxBuffer, std::string* error) {
    // A lock held from an earlier call is kept. Opening the file anew would meet that lock and be
    // refused, even within the same process.
    if (!lock_.valid() && !takeRouterLock(&lock_, error)) {
        return false;
    }
    messaging::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        *error = std::string("cannot make the local socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    const int size = kSocketBufferBytes;
    // Set before the bind, so that the first datagram to arrive already carries credentials.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        *error = std::string("cannot ask for credentials: ") + std::strerror(errno);
        return false;
    }
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (!bindName(fd.get(), messaging::kRouterNodeName, error)) {
        return false;
    }
    // The members change only after every step that can fail, so a failed open() leaves the
    // earlier socket_ and limit as they were.
    socket_ = std::move(fd);
    maxBuffer_ = maxBuffer;
    scratch_.resize(messaging::kInlineLimit);
    return true;
}

LocalReceive LocalSocket::receive(LocalDatagram* out) {
    // Frees the memory of the last large buffer, so pointers from the previous receive end here
    // even when nothing new is waiting.
    large_.reset();
    messaging::Incoming incoming;
    switch (
        messaging::receiveDatagram(socket_.get(), scratch_.data(), scratch_.size(), &incoming)) {
        case messaging::ReceiveStatus::kReceived:
            break;
        case messaging::ReceiveStatus::kEmpty:
        case messaging::ReceiveStatus::kFailed:
            return LocalReceive::kEmpty;
    }
    if (!incoming.haveCredentials || incoming.uid != static_cast<uint32_t>(::geteuid())) {
        return LocalReceive::kForeignUser;
    }
    const messaging::DatagramSource source =
        messaging::sourceOfAddress(incoming.source, incoming.sourceLength);
    if (source.kind != messaging::SourceKind::kNode) {
        return LocalReceive::kForged;
    }
    if (incoming.truncated) {
        return LocalReceive::kMalformed;
    }
    const uint8_t* bytes = scratch_.data();
    size_t length = incoming.length;
    // With a descriptor attached, the datagram itself is only a short frame that states the length
    // of the memory file; the buffer is in the file. Exactly one descriptor is accepted.
    if (incoming.fdCount > 0) {
        uint64_t fileLength = 0;
        if (incoming.fdCount != 1 || !messaging::parseMemoryFrame(bytes, length, &fileLength)) {
            return LocalReceive::kMalformed;
        }
        // The stated length is compared with the limit before the file is read, so an oversized
        // one costs no copy.
        if (fileLength > maxBuffer_) {
            return LocalReceive::kOversized;
        }
        if (!messaging::readSealedMemory(incoming.fds[0].get(), fileLength, &large_)) {
            return LocalReceive::kMalformed;
        }
        bytes = large_.get();
        length = static_cast<size_t>(fileLength);
    } else if (length > maxBuffer_) {
        return LocalReceive::kOversized;
    }
    // The socket tells the node's token; the buffer its name, plainly or as
    // SYSTEM::NODE (whose SYSTEM the router judges).
    messaging::BufferNames names;
    if (messaging::checkBuffer(bytes, length, &names) != messaging::BufferFault::kNone) {
        return LocalReceive::kMalformed;
    }
    std::string_view node = names.sender;
    const size_t separator = node.find("::");
    // For "SYS::NODE1" the separator is at 3, so 5 characters go and "NODE1" is left. A plain name
    // stays whole.
    if (separator != std::string_view::npos) {
        node.remove_prefix(separator + 2);
    }
    // The name is what the sender wrote, while the token comes from the address it sent from. Both
    // must agree, or one node could use the name of another.
    if (!messaging::isValidLocalNodeName(node) || messaging::nodeToken(node) != source.token) {
        return LocalReceive::kForged;
    }
    out->node = std::string(node);
    out->bytes = bytes;
    out->length = length;
    return LocalReceive::kBuffer;
}

// A buffer that cannot be prepared gives kFailed before the socket is used; otherwise the result
// of the send is passed on unchanged.
messaging::SendResult LocalSocket::send(std::string_view node, const uint8_t* bytes,
                                        size_t length) {
    messaging::Outgoing outgoing;
    if (!outgoing.prepare(bytes, length)) {
        return messaging::SendResult::kFailed;
    }
    return messaging::sendOutgoing(socket_.get(), messaging::nodeAddress(node), outgoing);
}

// *socket is set only on success, when the socket is already listening.
bool openControlSocket(messaging::UniqueFd* socket, std::string* error) {
    messaging::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        *error = std::string("cannot make the control socket: ") + std::strerror(errno);
        return false;
    }
    if (!bindName(fd.get(), messaging::kRouterControlName, error)) {
        return false;
    }
    if (::listen(fd.get(), 64) != 0) {
        *error = std::string("cannot listen on the control socket: ") + std::strerror(errno);
        return false;
    }
    *socket = std::move(fd);
    return true;
}

bool peerUid(int socket, uint32_t* uid) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // peer starts as zeros, and uid 0 is root, so an answer of the wrong length must not be taken
    // for a uid.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        length != sizeof peer) {
        return false;
    }
    *uid = peer.uid;
    return true;
}

}  // namespace zv::zvipcd
