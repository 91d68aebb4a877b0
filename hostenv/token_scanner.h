// Splitting command-line text into tokens: the character classes and the
// quoting rules shared by the parser and the search for the program's name.
//
// Quoting: a double quote toggles the quoting state and is not copied; inside
// quotes two double quotes in a row give one literal double quote. Outside
// quotes a token ends at white space and, for a switch, also at "-" or "/".
// The end of the text ends a token also inside quotes. Pure functions.
#pragma once

#include <string>

namespace zv::hostenv {

enum class TokenKind {
    SWITCH,         // introduced by "-" or "/"
    RESPONSE_FILE,  // introduced by "@"
    WORD,           // anything else
};

// White space of the C locale: space, tab, line feed, vertical tab, form feed
// and carriage return. Bytes of 0x80 and above never are.
bool isCommandLineSpace(char c);

// Collects the characters of one token that starts at `text` (after its
// introducing character, if any) into *token (appended). Returns the position
// of the character that ended the token, which is not consumed: white space,
// "-" or "/" for a switch, or the terminating zero. `text` must be
// zero-terminated.
const char* collectToken(const char* text, TokenKind kind, std::string* token);

// The end of the first word of a command line: the first space character
// outside double quotes, or the terminating zero.
const char* endOfFirstWord(const char* text);

}  // namespace zv::hostenv
