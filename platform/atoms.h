// Global atoms: small numbers naming strings, shared by every process of the
// same user on this system. The table lives in a private directory of the user
// (mode 0700: $XDG_RUNTIME_DIR/zvatoms, else /tmp/zvatoms-<uid>); string atoms
// are numbered from 0xC000. Access is serialised across processes with a file
// lock. Names are at most 255 bytes; comparison ignores ASCII case.
#pragma once

#include <cstdint>

namespace zv::platform {

using Atom = uint16_t;  // 0 is no atom

// Adds the name (or counts one more reference to it). 0 on failure.
Atom globalAddAtom(const char* name);
// The atom of a name already in the table, else 0.
Atom globalFindAtom(const char* name);
// Copies the atom's name into buffer (terminated; cut to bufferSize - 1).
// Returns the number of bytes copied, 0 when there is no such atom.
uint32_t globalGetAtomName(Atom atom, char* buffer, int bufferSize);
// Drops one reference; the name goes when none is left. Returns 0 on success,
// the atom itself on failure (as the design's call does).
Atom globalDeleteAtom(Atom atom);

}  // namespace zv::platform
