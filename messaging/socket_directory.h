// Where the sockets of this user's nodes and router live.
//
// Every node's data socket, and the router's two sockets, are bound to paths
// inside one directory per user and network namespace:
//
//   $XDG_RUNTIME_DIR/wzvipc/net-INODE     when XDG_RUNTIME_DIR is an absolute
//                                         path to a directory of this user
//                                         closed to others, and short enough
//   /tmp/wzvipc-UID/net-INODE             otherwise
//
// INODE is the inode number of the network namespace (/proc/thread-self/ns/net),
// so two namespaces of one machine, which share /tmp and /run, keep apart. The
// directory and its parent are mode 0700: the kernel refuses a process of
// another user at the path lookup, before it reaches any socket's queue. A
// directory that is a symbolic link, not this user's or open to others is
// never used.
//
// Processes that are to reach each other must agree on XDG_RUNTIME_DIR (set to
// the same directory, or unusable for both), as for the atom table.
#pragma once

#include <cstdint>
#include <string>

namespace zv::messaging {

// The longest socket path the layout uses: the directory, "/" and a 32-byte
// name, with room left for the terminating NUL in sun_path.
inline constexpr size_t kMaxSocketNameLength = 32;

// The inode number of the calling thread's network namespace; false when
// /proc does not say.
bool networkNamespaceId(uint64_t* id);

// The directory for a runtime directory (nullptr or "" when there is none, or
// it is not usable), a uid and a network namespace. Pure: it neither looks at
// nor creates anything.
std::string socketDirectoryFor(const char* runtimeDirectory, uint32_t uid, uint64_t netns);

// This process's directory, decided once (from XDG_RUNTIME_DIR, the effective
// uid and the calling thread's network namespace at the first call). Empty
// when the namespace cannot be identified. Thread-safe.
const std::string& socketDirectory();

// Creates the directory and its parent when missing and checks both: real
// directories (not links), owned by the effective uid, no access for group or
// others. False when the directory is unknown or fails a check. Thread-safe.
[[nodiscard]] bool prepareSocketDirectory();

}  // namespace zv::messaging
