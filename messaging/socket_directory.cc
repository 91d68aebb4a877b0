/*
 * Chooses, creates and checks the directory that holds the sockets. decideDirectory gathers the
 * namespace inode, the runtime directory and the uid, and socketDirectoryFor builds the path from
 * them. socketDirectory keeps that answer for the life of the process, and prepareSocketDirectory
 * works on it. An unknown namespace travels as an empty path, which prepareSocketDirectory turns
 * into false.
 */
#include "messaging/socket_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "messaging/unique_fd.h"

namespace zv::messaging {
namespace {

constexpr char kRuntimeSubdirectory[] = "/wzvipc";
constexpr char kTmpPrefix[] = "/tmp/wzvipc-";
constexpr char kNamespacePrefix[] = "/net-";

// A directory of this user that nobody else may enter, reached without
// following a link in its last component.
bool isPrivateDirectory(int fd) {
    // Asks the open descriptor, not the path, so the answer concerns the very directory that was
    // opened. Mode 0700 passes; 0750 leaves 0050 under the mask and fails.
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 0077) == 0;
}

bool usableRuntimeDirectory(const char* path) {
    if (path == nullptr || path[0] != '/') {
        return false;
    }
    UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd.valid() && isPrivateDirectory(fd.get());
}

// Makes the directory when missing; false when it is a link, not a directory,
// or not private.
bool preparePrivateDirectory(const std::string& path) {
    // An existing entry is no failure yet: the open and the check below decide whether it will do.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd.valid() && isPrivateDirectory(fd.get());
}

std::string decideDirectory() {
    uint64_t netns = 0;
    if (!networkNamespaceId(&netns)) {
        return std::string();
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!usableRuntimeDirectory(runtime)) {
        runtime = nullptr;
    }
    return socketDirectoryFor(runtime, static_cast<uint32_t>(::geteuid()), netns);
}

}  // namespace

bool networkNamespaceId(uint64_t* id) {
    struct stat status {};
    // Threads can be in different network namespaces, so the calling thread's entry comes first.
    if (::stat("/proc/thread-self/ns/net", &status) != 0 &&
        ::stat("/proc/self/ns/net", &status) != 0) {
        return false;
    }
    *id = static_cast<uint64_t>(status.st_ino);
    return true;
}

std::string socketDirectoryFor(const char* runtimeDirectory, uint32_t uid, uint64_t netns) {
    const std::string leaf = kNamespacePrefix + std::to_string(netns);
    if (runtimeDirectory != nullptr && runtimeDirectory[0] == '/') {
        std::string path = std::string(runtimeDirectory) + kRuntimeSubdirectory + leaf;
        // The strict comparison leaves a byte for the NUL: with a sun_path of 108 bytes, a 74-byte
        // directory fits (107) and a 75-byte one falls back to /tmp.
        if (path.size() + 1 + kMaxSocketNameLength < sizeof(sockaddr_un::sun_path)) {
            return path;
        }
    }
    return kTmpPrefix + std::to_string(uid) + leaf;
}

const std::string& socketDirectory() {
    // Never freed, so the reference stays valid even while static objects are destroyed at exit.
    static const std::string* const directory = new std::string(decideDirectory());
    return *directory;
}

bool prepareSocketDirectory() {
    const std::string& directory = socketDirectory();
    if (directory.empty()) {
        return false;
    }
    // mkdir makes one level only, so the parent comes first: for /tmp/wzvipc-1000/net-5 it is
    // /tmp/wzvipc-1000.
    const std::string parent = directory.substr(0, directory.rfind('/'));
    return preparePrivateDirectory(parent) && preparePrivateDirectory(directory);
}

}  // namespace zv::messaging
