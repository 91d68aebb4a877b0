// Reading a response file (a file named on the command line with "@") into
// memory in one go.
//
// POSIX has no share mode that keeps other processes from writing a file while
// it is open, so the file is read whole right after it is opened and closed
// again before its text is parsed: the parser works on that snapshot, never on
// the live file. A writer racing with the read can at worst make the snapshot
// shorter; it is never read past the size the file had when it was opened.
#pragma once

#include <string>

namespace zv::hostenv {

enum class ResponseFileStatus {
    READ,          // *content holds the file's bytes
    CANNOT_OPEN,   // missing, a directory, not accessible, or an empty name
    SIZE_UNKNOWN,  // not a regular file (FIFO, device, socket), or its size cannot be had
    READ_FAILED,   // opened, but reading failed or the bytes did not fit in memory
};

// Reads the file `name` (a path; a relative one is taken from the current
// directory) into *content: the bytes present up to the size it had when it was
// opened. Only regular files are opened at all, so a FIFO or a terminal named
// by mistake never blocks the caller. The file is opened read-only and
// close-on-exec and is closed before the call returns. On any status but READ,
// *content is empty. Blocks for ordinary file reads only. Thread-safe.
ResponseFileStatus readResponseFile(const char* name, std::string* content);

}  // namespace zv::hostenv
