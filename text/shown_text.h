// Text from outside (a partner's node name, what a partner sent) made safe to
// show to a user, on a terminal or in a dialog.
//
// Every character of the Unicode categories Cc (controls: C0, DEL, C1, so
// also tab, line feed, carriage return and NEL), Cf (format characters: bidi
// embeddings, overrides and isolates, LRM/RLM/ALM, zero-width characters,
// soft hyphen, BOM, the tag characters, ...), Zl and Zp (U+2028, U+2029) is
// shown as "?", and so is every byte that does not start a valid UTF-8
// character (malformed, cut short, overlong, a surrogate, beyond U+10FFFF).
// Every other character is kept as it is. So shown text holds no line break,
// cannot move the cursor, recolour or clear a terminal, and cannot reorder or
// hide the text around it.
//
// All functions are pure and safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv::text {

// True for the code points shown as "?" (the categories above; the whole tag
// block U+E0000..U+E007F counts, assigned or not).
bool isHiddenCodePoint(uint32_t codePoint);

// Decodes the UTF-8 character at data[0] (at most left bytes are read).
// Returns its length (1 to 4) and sets *codePoint, or returns 0 when the bytes
// there are not a valid character (then *codePoint is not set). left == 0
// gives 0.
size_t decodeUtf8(const unsigned char* data, size_t left, uint32_t* codePoint);

// data[0..length) as shown: see the top of this file. The result is valid
// UTF-8, never longer than the input, and the same as the input when there
// was nothing to replace. data may be null when length is 0.
std::string shownText(const char* data, size_t length);
std::string shownText(const std::string& text);

}  // namespace zv::text
