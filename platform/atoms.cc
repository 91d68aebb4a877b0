/*
 * Carries out the global atom calls as short transactions on a table file shared between
 * processes. A call with usable arguments builds a LockedTable, which opens the private directory,
 * takes the lock and reads the entries; ok() must be checked before they are used. Adding and
 * deleting hold the lock exclusively, change the entries in memory and call save(), while the two
 * lookups share the lock and leave the table file alone. No entries are kept between calls, so
 * each one sees what other processes saved.
 */
#include "platform/atoms.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/atom_table_format.h"

namespace zv::platform {
namespace {

constexpr size_t kMaxTableBytes = 8u << 20;  // far above 16384 atoms of 255 bytes

// A file descriptor closed on scope exit.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // Two owners of one descriptor would close it twice, and the second close could hit an
    // unrelated file that had been given the same number.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

std::string tableDirectoryPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative path is ignored, as it would give processes in different working directories
    // different tables.
    if (runtime != nullptr && runtime[0] == '/') {
        return std::string(runtime) + "/zvatoms";
    }
    return "/tmp/zvatoms-" + std::to_string(geteuid());
}

// Opens the table directory, creating it when missing, and trusts it only when
// it is a real directory (not a link) of this user that nobody else may enter:
// in a shared place such as /tmp another user could have made it first.
int openTrustedDirectory() {
    const std::string path = tableDirectoryPath();
    // EEXIST is the normal case after the first use; the checks on the opened descriptor below
    // decide whether the directory is acceptable.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return -1;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    // Examining the descriptor instead of the path ensures that the directory checked is the one
    // later openat calls use. A mode of 0750 is refused, because 0750 & 0077 leaves 050.
    if (fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
        (status.st_mode & 0077) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool ownRegularFile(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid();
}

bool readTable(int directory, std::vector<AtomEntry>* entries) {
    FileDescriptor file(openat(directory, "table", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) {
        entries->clear();
        return errno == ENOENT;  // no table yet: an empty one
    }
    if (!ownRegularFile(file.get())) {
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[8192];
    for (;;) {
        const ssize_t got = read(file.get(), chunk, sizeof chunk);
        if (got > 0) {
            bytes.insert(bytes.end(), chunk, chunk + got);
            // Checked after each chunk, so an oversized file ends the read early instead of
            // filling memory.
            if (bytes.size() > kMaxTableBytes) {
                return false;
            }
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return parseAtomTable(bytes.data(), bytes.size(), entries);
}

// Replaces the table file whole: a crash leaves the old table or the new one.
bool writeTable(int directory, const std::vector<AtomEntry>& entries) {
    const std::vector<uint8_t> bytes = serializeAtomTable(entries);
    {
        // The new file is written beside the old one, and O_TRUNC clears what an earlier failed
        // attempt may have left. The enclosing block closes it before the rename.
        FileDescriptor file(openat(directory, "table.new",
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid() || !ownRegularFile(file.get())) {
            return false;
        }
        size_t written = 0;
        while (written < bytes.size()) {
            // write may take only part of the data, so the loop goes on from the offset reached.
            const ssize_t put = write(file.get(), bytes.data() + written, bytes.size() - written);
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            written += static_cast<size_t>(put);
        }
    }
    return renameat(directory, "table.new", directory, "table") == 0;
}

// One operation on the table under the cross-process lock. The lock is a file
// of its own, so that replacing the table file does not drop it.
class LockedTable {
  public:
    // Each early return leaves ok_ false. The table is read only once the lock is held; otherwise
    // another process could replace it between the read and save(), and its change would be lost.
    explicit LockedTable(bool exclusive) : directory_(openTrustedDirectory()) {
        if (!directory_.valid()) {
            return;
        }
        lock_ = std::make_unique<FileDescriptor>(
            openat(directory_.get(), "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!lock_->valid()) {
            return;
        }
        int locked;
        do {
            locked = flock(lock_->get(), exclusive ? LOCK_EX : LOCK_SH);
        } while (locked != 0 && errno == EINTR);
        ok_ = locked == 0 && readTable(directory_.get(), &entries_);
    }

    bool ok() const { return ok_; }
    std::vector<AtomEntry>& entries() { return entries_; }
    bool save() { return writeTable(directory_.get(), entries_); }

    AtomEntry* find(const std::string& name) {
        for (AtomEntry& entry : entries_) {
            if (atomNamesEqual(entry.name, name)) {
                return &entry;
            }
        }
        return nullptr;
    }

    AtomEntry* find(Atom atom) {
        for (AtomEntry& entry : entries_) {
            if (entry.atom == atom) {
                return &entry;
            }
        }
        return nullptr;
    }

    // The lowest string atom not in use; 0 when all are.
    Atom freeAtom() const {
        // The parser admits only atoms from kFirstStringAtom up, so the index stays in range. The
        // search starts at the bottom and reuses freed numbers: with 0xC000 and 0xC002 taken, it
        // returns 0xC001.
        std::vector<bool> used(0x10000 - kFirstStringAtom, false);
        for (const AtomEntry& entry : entries_) {
            used[entry.atom - kFirstStringAtom] = true;
        }
        for (size_t i = 0; i < used.size(); ++i) {
            if (!used[i]) {
                return static_cast<Atom>(kFirstStringAtom + i);
            }
        }
        return 0;
    }

  private:
    FileDescriptor directory_;
    std::unique_ptr<FileDescriptor> lock_;  // closing it releases the lock
    // Pointers from find() point into this vector, so adding or erasing an entry can invalidate
    // them.
    std::vector<AtomEntry> entries_;
    bool ok_ = false;
};

bool validName(const char* name) {
    if (name == nullptr) {
        return false;
    }
    const size_t length = std::strlen(name);
    return length > 0 && length <= kMaxAtomNameLength;
}

}  // namespace

Atom globalAddAtom(const char* name) {
    if (!validName(name)) {
        return 0;
    }
    LockedTable table(true);
    if (!table.ok()) {
        return 0;
    }
    Atom result;
    if (AtomEntry* existing = table.find(std::string(name))) {
        // One more reference would wrap the count to 0, which the parser rejects, so the call
        // fails with the file unchanged.
        if (existing->references == UINT32_MAX) {
            return 0;
        }
        existing->references += 1;
        result = existing->atom;
    } else {
        result = table.freeAtom();
        if (result == 0) {
            return 0;
        }
        table.entries().push_back(AtomEntry{result, 1, name});
    }
    // The atom is handed out only after the table holding it has been saved; on failure the change
    // disappears with the local copy.
    return table.save() ? result : 0;
}

Atom globalFindAtom(const char* name) {
    if (!validName(name)) {
        return 0;
    }
    LockedTable table(false);
    if (!table.ok()) {
        return 0;
    }
    const AtomEntry* entry = table.find(std::string(name));
    return entry != nullptr ? entry->atom : 0;
}

uint32_t globalGetAtomName(Atom atom, char* buffer, int bufferSize) {
    if (buffer == nullptr || bufferSize <= 0 || atom < kFirstStringAtom) {
        return 0;
    }
    LockedTable table(false);
    if (!table.ok()) {
        return 0;
    }
    const AtomEntry* entry = table.find(atom);
    if (entry == nullptr) {
        return 0;
    }
    size_t length = entry->name.size();
    // One byte is kept for the terminator: a 10-byte name and a bufferSize of 4 give 3 bytes and a
    // return value of 3. With a bufferSize of 1 the result is an empty string and 0, the same
    // value as for a missing atom.
    if (length > static_cast<size_t>(bufferSize) - 1) {
        length = static_cast<size_t>(bufferSize) - 1;
    }
    std::memcpy(buffer, entry->name.data(), length);
    buffer[length] = '\0';
    return static_cast<uint32_t>(length);
}

Atom globalDeleteAtom(Atom atom) {
    // Numbers below the string range have no entry here, and returning the atom reports failure.
    if (atom < kFirstStringAtom) {
        return atom;
    }
    LockedTable table(true);
    if (!table.ok()) {
        return atom;
    }
    std::vector<AtomEntry>& entries = table.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].atom != atom) {
            continue;
        }
        // The last reference takes the entry with it, since a stored count of 0 would make the
        // table unreadable. The number may then be given to another name.
        if (--entries[i].references == 0) {
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
        }
        return table.save() ? 0 : atom;
    }
    return atom;
}

}  // namespace zv::platform
