/*
 * Converts the atom table between its file bytes and a vector of entries. parseAtomTable checks
 * each record before accepting it, so code that works on parsed entries can rely on atoms in
 * range, nonzero counts and unique names. serializeAtomTable writes the same layout but checks
 * nothing, which leaves the rules to its caller. Parsing and atomNamesEqual share one ASCII case
 * folding, so they agree on which names are the same.
 */
#include "platform/atom_table_format.h"

#include <cstring>
#include <unordered_set>

namespace zv::platform {
namespace {

constexpr uint8_t kMagic[4] = {'Z', 'V', 'A', 'T'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 8;
constexpr size_t kRecordFixedSize = 7;  // atom, references, name length

uint16_t readU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t readU32(const uint8_t* p) {
    // The bytes are widened before shifting, because a top byte of 0x80 or more shifted by 24
    // would not fit a signed int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void writeU16(std::vector<uint8_t>* out, uint16_t value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

void writeU32(std::vector<uint8_t>* out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out->push_back(static_cast<uint8_t>(value >> shift));
    }
}

char asciiLower(char c) {
    // Only A to Z change, whatever the locale; bytes above 0x7F compare exactly.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string foldedName(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        c = asciiLower(c);
    }
    return folded;
}

}  // namespace

bool atomNamesEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

bool parseAtomTable(const uint8_t* data, size_t size, std::vector<AtomEntry>* entries) {
    entries->clear();
    // This comes before data is touched, since the pointer of an empty vector may be null.
    if (size == 0) {
        return true;
    }
    if (size < kHeaderSize || std::memcmp(data, kMagic, sizeof kMagic) != 0 ||
        readU16(data + 4) != kVersion) {
        return false;
    }
    const size_t count = readU16(data + 6);
    // One flag for each possible atom, 0x10000 - 0xC000 = 16384 in all; atom 0xC002 uses slot 2.
    std::vector<bool> used(0x10000 - kFirstStringAtom, false);
    std::unordered_set<std::string> folded;
    size_t at = kHeaderSize;
    for (size_t i = 0; i < count; ++i) {
        // at never passes size, so the subtraction cannot wrap.
        if (size - at < kRecordFixedSize) {
            return false;
        }
        AtomEntry entry;
        entry.atom = readU16(data + at);
        entry.references = readU32(data + at + 2);
        const size_t length = data[at + 6];
        at += kRecordFixedSize;
        // The order matters: the range test guards the index into used, and the length test guards
        // the memchr over the name.
        if (entry.atom < kFirstStringAtom || used[entry.atom - kFirstStringAtom] ||
            entry.references == 0 || length == 0 || size - at < length ||
            std::memchr(data + at, 0, length) != nullptr) {
            return false;
        }
        entry.name.assign(reinterpret_cast<const char*>(data + at), length);
        at += length;
        // Inserting the folded name fails for a duplicate, so "Abc" after "aBC" rejects the whole
        // table.
        if (!folded.insert(foldedName(entry.name)).second) {
            return false;
        }
        used[entry.atom - kFirstStringAtom] = true;
        entries->push_back(std::move(entry));
    }
    // Bytes left over after the counted records also make the table malformed.
    return at == size;
}

std::vector<uint8_t> serializeAtomTable(const std::vector<AtomEntry>& entries) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    writeU16(&out, kVersion);
    writeU16(&out, static_cast<uint16_t>(entries.size()));
    for (const AtomEntry& entry : entries) {
        writeU16(&out, entry.atom);
        writeU32(&out, entry.references);
        out.push_back(static_cast<uint8_t>(entry.name.size()));
        out.insert(out.end(), entry.name.begin(), entry.name.end());
    }
    return out;
}

}  // namespace zv::platform
