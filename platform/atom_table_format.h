// The file form of the global atom table, kept in one place. Numbers are
// little-endian:
//
//   "ZVAT"  u16 version (1)  u16 count
//   count records of: u16 atom  u32 references  u8 nameLength  name bytes
//
// Atoms are 0xC000..0xFFFF, each at most once; names are 1..255 bytes without
// zero bytes, each at most once ignoring ASCII case; references are at least 1.
// An empty file is an empty table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/atoms.h"

namespace zv::platform {

inline constexpr Atom kFirstStringAtom = 0xC000;
inline constexpr size_t kMaxAtomNameLength = 255;

struct AtomEntry {
    Atom atom = 0;
    uint32_t references = 0;
    std::string name;
};

// Fills *entries from the file's bytes. False, with *entries unspecified, when
// the bytes are not a well-formed table (truncated, trailing bytes, a bad
// version, or a record breaking the rules above).
bool parseAtomTable(const uint8_t* data, size_t size, std::vector<AtomEntry>* entries);

// The file's bytes for a table that keeps the rules above.
std::vector<uint8_t> serializeAtomTable(const std::vector<AtomEntry>& entries);

// ASCII case-insensitive equality, as the atom table compares names.
bool atomNamesEqual(const std::string& a, const std::string& b);

}  // namespace zv::platform
