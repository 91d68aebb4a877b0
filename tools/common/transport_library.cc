/*
 * Finds the transport library, loads it and binds its five functions to typed pointers that thin
 * members forward to. load() builds the candidate list and hands the first usable entry to
 * loadFrom(), which stores the pointers only after every lookup has succeeded. The forwarding
 * members test nothing, so load() or loadFrom() must have returned true before any of them is
 * called.
 */
#include "tools/common/transport_library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace zv::tools {
namespace {

constexpr const char* kLibraryFile = "libkadzv32.so";

std::string programDirectory() {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) {
        return {};
    }
    // readlink adds no terminator and returns the count of bytes written, so the buffer is cut to
    // that count.
    path.resize(static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    // "/opt/zv/bin/zvcat" gives "/opt/zv/bin". An empty result makes libraryCandidates leave out
    // the paths relative to the program.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool fileExists(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts; a directory of that name
    // does not.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

template <typename Fn>
bool resolve(void* handle, const char* name, Fn* slot, std::string* error) {
    *slot = reinterpret_cast<Fn>(dlsym(handle, name));
    if (*slot == nullptr) {
        *error = std::string("the library lacks ") + name;
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> libraryCandidates(const char* configuredPath,
                                           const std::string& programDirectory,
                                           const std::string& libraryDirectoryName) {
    if (configuredPath != nullptr && *configuredPath != '\0') {
        // A list of one entry also makes load() skip the existence test, so a wrong configured
        // path is reported with dlopen's own message.
        return {configuredPath};
    }
    std::vector<std::string> candidates;
    if (!programDirectory.empty()) {
        const std::string up = programDirectory + "/../";
        // "lib" is left out here because the next entry adds it. With "lib64" and "/opt/zv/bin"
        // the first candidate is "/opt/zv/bin/../lib64/libkadzv32.so".
        if (!libraryDirectoryName.empty() && libraryDirectoryName != "lib") {
            candidates.push_back(up + libraryDirectoryName + "/" + kLibraryFile);
        }
        candidates.push_back(up + "lib/" + kLibraryFile);
        candidates.push_back(programDirectory + "/" + kLibraryFile);
    }
    candidates.push_back(kLibraryFile);
    return candidates;
}

bool TransportLibrary::load(std::string* error) {
#ifdef ZV_TOOLS_LIBDIR
    const std::string libraryDirectoryName = ZV_TOOLS_LIBDIR;
#else
    const std::string libraryDirectoryName = "lib";
#endif
    const std::vector<std::string> candidates =
        libraryCandidates(std::getenv("KADZV32_LIBRARY"), programDirectory(), libraryDirectoryName);
    for (const std::string& candidate : candidates) {
        // A bare name is for the loader's search; a path is tried only when
        // it exists, so that the error reported is the one that matters.
        if (candidate.find('/') == std::string::npos || fileExists(candidate) ||
            candidates.size() == 1) {
            // The first match is final: when it fails to load, later candidates are not tried.
            return loadFrom(candidate, error);
        }
    }
    *error = "libkadzv32.so not found";
    return false;
}

bool TransportLibrary::loadFrom(const std::string& path, std::string* error) {
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a transfer;
    // RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        *error = why != nullptr ? why : ("cannot load " + path);
        return false;
    }
    // The lookups fill a scratch object, so a failed one leaves this object as it was. The chain
    // stops at the first missing name, which is the one *error reports.
    TransportLibrary found;
    if (!resolve(handle, "ZVOpen", &found.open_, error) ||
        !resolve(handle, "ZVSend", &found.send_, error) ||
        !resolve(handle, "ZVReceive", &found.receive_, error) ||
        !resolve(handle, "ZVGetConnectionInfo", &found.connectionInfo_, error) ||
        !resolve(handle, "ZVClose", &found.close_, error)) {
        dlclose(handle);
        return false;
    }
    // The handle is deliberately kept for the life of the process (see the
    // class comment).
    path_ = path;
    open_ = found.open_;
    send_ = found.send_;
    receive_ = found.receive_;
    connectionInfo_ = found.connectionInfo_;
    close_ = found.close_;
    return true;
}

int32_t TransportLibrary::open(const char* localName, const char* destinationName) const {
    return open_(localName, destinationName, 0);
}

int32_t TransportLibrary::send(const void* packet, uint32_t length) const {
    return send_(packet, length);
}

int32_t TransportLibrary::receive(void* buffer, uint32_t capacity) const {
    return receive_(buffer, capacity);
}

int32_t TransportLibrary::connectionInfo(char* text, int32_t* remote) const {
    return connectionInfo_(text, remote);
}

int32_t TransportLibrary::close() const {
    return close_();
}

}  // namespace zv::tools
