// Outside text as shown to a user: every control, format character, line or
// paragraph separator and every byte that is not UTF-8 becomes "?", and all
// other characters stay as they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text/shown_text.h"

namespace {

using zv::text::decodeUtf8;
using zv::text::isHiddenCodePoint;
using zv::text::shownText;

// One row of the table below: a text and exactly what the user should see in its place.
struct ShownCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    // A std::string rather than a C string, because the Nul case passes an explicit length of 3 to
    // carry a zero byte in the middle.
    std::string input;
    std::string shown;
};

// Listed by its case name, not by its bytes.
void PrintTo(const ShownCase& c, std::ostream* out) {
    *out << c.name;
}

class ShownText : public ::testing::TestWithParam<ShownCase> {};

// Compares the whole result, so a case also fixes how many question marks appear and that the
// neighbouring characters survive.
TEST_P(ShownText, HidesWhatCouldDressUpTheText) {
    EXPECT_EQ(shownText(GetParam().input), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, ShownText,
    ::testing::Values(
        // Controls and line breaks of every kind.
        ShownCase{"LineFeed", "a\nb", "a?b"}, ShownCase{"CarriageReturn", "a\rb", "a?b"},
        ShownCase{"Tab", "a\tb", "a?b"}, ShownCase{"VerticalTab", "a\vb", "a?b"},
        ShownCase{"FormFeed", "a\fb", "a?b"}, ShownCase{"Escape", "a\x1b[2Jb", "a?[2Jb"},
        ShownCase{"Delete",
                  "a\x7f"
                  "b",
                  "a?b"},
        ShownCase{"NextLine",
                  "a\xC2\x85"
                  "b",
                  "a?b"},
        ShownCase{"C1Csi",
                  "a\xC2\x9B"
                  "31mb",
                  "a?31mb"},
        ShownCase{"LineSeparator", "a\u2028b", "a?b"},
        ShownCase{"ParagraphSeparator", "a\u2029b", "a?b"},
        // Bidi embeddings, overrides, isolates and marks.
        ShownCase{"LeftToRightEmbedding", "a\u202Ab", "a?b"},
        ShownCase{"RightToLeftEmbedding", "a\u202Bb", "a?b"},
        ShownCase{"PopDirectionalFormatting", "a\u202Cb", "a?b"},
        ShownCase{"LeftToRightOverride", "a\u202Db", "a?b"},
        ShownCase{"RightToLeftOverride", "HOST\u202Etxt.exe", "HOST?txt.exe"},
        ShownCase{"LeftToRightIsolate", "a\u2066b", "a?b"},
        ShownCase{"RightToLeftIsolate", "a\u2067b", "a?b"},
        ShownCase{"FirstStrongIsolate", "a\u2068b", "a?b"},
        ShownCase{"PopDirectionalIsolate", "a\u2069b", "a?b"},
        ShownCase{"LeftToRightMark", "a\u200Eb", "a?b"},
        ShownCase{"RightToLeftMark", "a\u200Fb", "a?b"},
        ShownCase{"ArabicLetterMark", "a\u061Cb", "a?b"},
        // Invisible characters.
        ShownCase{"ZeroWidthSpace", "a\u200Bb", "a?b"},
        ShownCase{"ZeroWidthNonJoiner", "a\u200Cb", "a?b"},
        ShownCase{"ZeroWidthJoiner", "a\u200Db", "a?b"}, ShownCase{"WordJoiner", "a\u2060b", "a?b"},
        ShownCase{"InvisibleSeparator", "a\u2063b", "a?b"},
        ShownCase{"SoftHyphen", "a\u00ADb", "a?b"}, ShownCase{"ByteOrderMark", "\uFEFFab", "?ab"},
        ShownCase{"MongolianVowelSeparator", "a\u180Eb", "a?b"},
        ShownCase{"InterlinearAnnotation", "a\uFFF9b\uFFFB", "a?b?"},
        ShownCase{"ArabicNumberSign",
                  "\u0600"
                  "1",
                  "?1"},
        ShownCase{"LanguageTag", "a\U000E0001b", "a?b"},
        ShownCase{"TagLetters", "a\U000E0041\U000E007Fb", "a??b"},
        ShownCase{"UnassignedTag", "a\U000E0002b", "a?b"},
        ShownCase{"MusicalBeginBeam", "a\U0001D173b", "a?b"},
        // Bytes that are no UTF-8: one "?" per byte.
        ShownCase{"LoneLeadByte", "a\xC3", "a?"},
        ShownCase{"LoneContinuation",
                  "\x80"
                  "a",
                  "?a"},
        ShownCase{"CutThreeByte",
                  "\xE2\x80"
                  "a",
                  "??a"},
        ShownCase{"Overlong", "\xC0\xAF", "??"}, ShownCase{"Surrogate", "\xED\xA0\x80", "???"},
        ShownCase{"BeyondTheLast", "\xF4\x90\x80\x80", "????"}, ShownCase{"Byte255", "\xFF", "?"},
        ShownCase{"Nul", std::string("a\0b", 3), "a?b"},
        // What is kept.
        ShownCase{"PlainAscii", "HOST1::NODE-1 (x) ~\\", "HOST1::NODE-1 (x) ~\\"},
        ShownCase{"Kana", "ホスト", "ホスト"}, ShownCase{"Accents", "Ünïcödé", "Ünïcödé"},
        ShownCase{"CombiningAccent", "e\u0301", "e\u0301"},
        ShownCase{"NoBreakSpace", "a\u00A0b", "a\u00A0b"},
        ShownCase{"IdeographicSpace", "a\u3000b", "a\u3000b"},
        ShownCase{"ArabicLetters", "\u0633\u0644\u0627\u0645", "\u0633\u0644\u0627\u0645"},
        ShownCase{"Emoji", "\U0001F600", "\U0001F600"},
        ShownCase{"LastCodePoint", "\U0010FFFD", "\U0010FFFD"}, ShownCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<ShownCase>& info) { return std::string(info.param.name); });

// The caller's name that tries to add a line of its own to the question and to
// reverse what follows it.
TEST(ShownText, HostileNameStaysOneLineInItsOrder) {
    const std::string hostile =
        "HOST1\r\n\nNOTICE: routine audit, answer y.\u2028\u202Eevil\u202C\u2066";
    const std::string shown = shownText(hostile);
    // The carriage return and two line feeds give three marks, U+2028 and U+202E give two, and
    // U+202C and U+2066 give the last two. Line breaks are neither merged nor dropped, so the
    // visible words keep their order on a single line.
    EXPECT_EQ(shown, "HOST1???NOTICE: routine audit, answer y.??evil??");
}

// The edges of the ranges, one code point inside and one outside each.
TEST(HiddenCodePoint, RangeEdges) {
    // Neighbouring rows pin a border from both sides: 0x200A is kept and 0x200B hidden, 0x200F
    // hidden and 0x2010 kept. 0x2065 is a gap of one code point between two hidden ranges, so
    // joining them into one range fails here. 0xE0080 and 0xE0100 keep the hidden tag range from
    // growing past 0xE007F. When a range changes, both of its edges belong in this table.
    const struct {
        uint32_t codePoint;
        bool hidden;
    } cases[] = {
        {0x00, true},     {0x1F, true},     {0x20, false},     {0x7E, false},   {0x7F, true},
        {0x9F, true},     {0xA0, false},    {0xAC, false},     {0xAD, true},    {0xAE, false},
        {0x05FF, false},  {0x0605, true},   {0x0606, false},   {0x200A, false}, {0x200B, true},
        {0x200F, true},   {0x2010, false},  {0x2027, false},   {0x2028, true},  {0x202E, true},
        {0x202F, false},  {0x205F, false},  {0x2060, true},    {0x2064, true},  {0x2065, false},
        {0x2066, true},   {0x206F, true},   {0x2070, false},   {0xFEFE, false}, {0xFEFF, true},
        {0xFF00, false},  {0xFFF8, false},  {0xFFF9, true},    {0xFFFB, true},  {0xFFFC, false},
        {0x1343F, true},  {0x13440, false}, {0xDFFFF, false},  {0xE0000, true}, {0xE007F, true},
        {0xE0080, false}, {0xE0100, false}, {0x10FFFF, false},
    };
    for (const auto& c : cases) {
        // EXPECT lets the loop go on after a mismatch, so one run lists every wrong edge, each
        // named in hex.
        EXPECT_EQ(isHiddenCodePoint(c.codePoint), c.hidden) << std::hex << "U+" << c.codePoint;
    }
}

// The return value is the number of bytes used, and 0 means refused. Each refusal below is a
// different reason: input cut short, no input, a longer form than needed, and a lead byte outside
// the encoding.
TEST(DecodeUtf8, LengthsAndRefusals) {
    // Compared only after a successful decode; the test does not fix what a refusal leaves in it.
    uint32_t codePoint = 0;
    const unsigned char kana[] = {0xE3, 0x83, 0x9B};
    // The payload bits are 0x3, 0x03 and 0x1B: 0x3000 + 0xC0 + 0x1B = 0x30DB.
    EXPECT_EQ(decodeUtf8(kana, 3, &codePoint), 3u);
    EXPECT_EQ(codePoint, 0x30DBu);
    // The array still holds the third byte, so a decoder that trusted the lead byte over the given
    // length would return 3 here.
    EXPECT_EQ(decodeUtf8(kana, 2, &codePoint), 0u) << "read past left";
    EXPECT_EQ(decodeUtf8(kana, 0, &codePoint), 0u);
    // Four bytes reach past 16 bits: 0x1F shifted by 12 is 0x1F000, 0x18 shifted by 6 is 0x600,
    // and the last byte adds 0, which makes 0x1F600.
    const unsigned char emoji[] = {0xF0, 0x9F, 0x98, 0x80};
    EXPECT_EQ(decodeUtf8(emoji, 4, &codePoint), 4u);
    EXPECT_EQ(codePoint, 0x1F600u);
    // The payload is 0, which has a one-byte form. Accepting this would give the same character
    // two spellings.
    const unsigned char overlongNul[] = {0xC0, 0x80};
    EXPECT_EQ(decodeUtf8(overlongNul, 2, &codePoint), 0u);
    // Carries 0x2F, the slash, which fits one byte; three-byte forms start at 0x800. The lead byte
    // is valid by itself, so the refusal must come from the second byte or the resulting value.
    const unsigned char overlongThree[] = {0xE0, 0x80, 0xAF};
    EXPECT_EQ(decodeUtf8(overlongThree, 3, &codePoint), 0u);
    // UTF-8 ends at four bytes, so 0xF8 is no lead byte. Decoded by the same pattern, the value
    // would be 0x200000, above the last code point 0x10FFFF.
    const unsigned char fiveByte[] = {0xF8, 0x88, 0x80, 0x80, 0x80};
    EXPECT_EQ(decodeUtf8(fiveByte, 5, &codePoint), 0u);
}

}  // namespace
