/*
 * Both scans walk the text once with a single quoting flag and return where they stopped, so that
 * a caller can go on from there.
 */
#include "hostenv/token_scanner.h"

namespace zv::hostenv {

bool isCommandLineSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* collectToken(const char* text, TokenKind kind, std::string* token) {
    bool quoting = false;
    const char* p = text;
    while (*p != '\0') {
        char c = *p;
        if (c == '"') {
            // Reading p[1] stays inside the text, as *p is not the terminator. Outside quotes the
            // same pair opens and closes quoting and adds nothing.
            if (quoting && p[1] == '"') {
                token->push_back('"');
                p += 2;
            } else {
                quoting = !quoting;
                ++p;
            }
            continue;
        }
        if (!quoting &&
            (isCommandLineSpace(c) || (kind == TokenKind::SWITCH && (c == '-' || c == '/')))) {
            break;
        }
        token->push_back(c);
        ++p;
    }
    return p;
}

const char* endOfFirstWord(const char* text) {
    bool quoting = false;
    const char* p = text;
    for (; *p != '\0'; ++p) {
        if (*p == '"') {
            // A doubled quote flips the flag twice, so it needs no case of its own here.
            quoting = !quoting;
        } else if (*p == ' ' && !quoting) {
            break;
        }
    }
    return p;
}

}  // namespace zv::hostenv
