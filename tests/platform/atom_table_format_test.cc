// The atom table's file form: what it writes reads back, and damaged bytes are
// refused rather than half-read.
#include "platform/atom_table_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::platform {
namespace {

// Copies the characters without a terminator, so "ZVA" becomes a 3-byte file, shorter than the
// 8-byte header.
std::vector<uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(AtomTableFormatTest, RoundTrip) {
    // Covers the ends of the ranges: atoms 0xC000 and 0xFFFF, the largest 32-bit count and a
    // 255-byte name. The atoms are not in ascending order, so the comparison by index also shows
    // that order is kept.
    const std::vector<AtomEntry> entries = {
        {0xC000, 1, "first"},
        {0xFFFF, 0xFFFFFFFFu, std::string(255, 'z')},
        {0xC123, 7, "with space \xE3\x83\xAA"},
    };
    const std::vector<uint8_t> file = serializeAtomTable(entries);
    std::vector<AtomEntry> back;
    ASSERT_TRUE(parseAtomTable(file.data(), file.size(), &back));
    // Must stop the test on a mismatch, since the loop indexes both vectors by the same i.
    ASSERT_EQ(back.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(back[i].atom, entries[i].atom);
        EXPECT_EQ(back[i].references, entries[i].references);
        EXPECT_EQ(back[i].name, entries[i].name);
    }
}

TEST(AtomTableFormatTest, LayoutIsLittleEndian) {
    const std::vector<uint8_t> file = serializeAtomTable({{0xC001, 0x01020304, "ab"}});
    // After the magic come two 16-bit fields, version 1 and record count 1. The record takes 2 + 4
    // + 1 + 2 bytes, so the file is 17 bytes long.
    const std::vector<uint8_t> expected = {'Z',  'V',  'A',  'T',  1,    0,    1, 0,  // header
                                           0x01, 0xC0, 0x04, 0x03, 0x02, 0x01,  // atom, references
                                           2,    'a',  'b'};
    EXPECT_EQ(file, expected);
}

TEST(AtomTableFormatTest, EmptyFileIsAnEmptyTable) {
    // The stale entry shows that a successful parse replaces the old content rather than adding to
    // it.
    std::vector<AtomEntry> entries = {{0xC000, 1, "stale"}};
    ASSERT_TRUE(parseAtomTable(nullptr, 0, &entries));
    EXPECT_TRUE(entries.empty());
}

TEST(AtomTableFormatTest, DamagedTablesAreRefused) {
    // Offsets used below: the header is bytes 0 to 7, with the count at 6. The first record has
    // its atom at 8, references at 10, name length at 14 and name at 15 and 16; the second record
    // starts at 17.
    const std::vector<uint8_t> good = serializeAtomTable({{0xC000, 1, "ab"}, {0xC001, 2, "cd"}});
    // Changes one byte in a fresh copy, so each case has a single fault. Setting byte 9 to 0xBF,
    // for example, turns atom 0xC000 into 0xBF00.
    auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> copy = good;
        copy[at] = value;
        return copy;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    const Case cases[] = {
        {"short header", bytes("ZVA")},
        {"bad magic", with(0, 'X')},
        {"bad version", with(4, 2)},
        {"truncated record", truncated},
        {"trailing bytes", trailing},
        {"count too high", with(6, 3)},
        {"atom below 0xC000", with(9, 0xBF)},
        {"duplicate atom", with(17, 0x00)},  // the second record's atom becomes 0xC000
        {"zero references", serializeAtomTable({{0xC000, 0, "ab"}})},
        {"empty name", with(14, 0)},         // the first name's length
        {"zero byte in name", with(16, 0)},  // the first name's second byte
        {"names equal ignoring case", serializeAtomTable({{0xC000, 1, "ab"}, {0xC001, 1, "AB"}})},
    };
    for (const Case& c : cases) {
        std::vector<AtomEntry> entries;
        EXPECT_FALSE(parseAtomTable(c.file.data(), c.file.size(), &entries)) << c.name;
    }
}

}  // namespace
}  // namespace zv::platform
