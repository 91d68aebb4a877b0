/*
 * Splits a request target into a decoded path and query map, and makes a loggable copy of a
 * target. Both jobs read parameter names through the same decoder, so a name that the parser takes
 * as the token is hidden in the log too. Splitting comes before decoding throughout, so an escaped
 * separator stays part of the text it stands in.
 */
#include "tools/zvweb/request_target.h"

namespace zv::zvweb {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Works byte by byte and stops at the first error, so on false *out holds only what was decoded
// until then.
bool decode(std::string_view text, bool plusIsSpace, std::string* out, std::string* why) {
    out->clear();
    out->reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // A digit beyond the end of the text counts as invalid, so "%4" at the end is refused
            // without reading past it. "%6B" gives 6 * 16 + 11 = 107, the letter k.
            const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                *why = "a '%' in the address is not followed by two hex digits";
                return false;
            }
            c = static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            c = ' ';
        }
        // Tested after decoding, so a raw NUL and "%00" are both refused.
        if (c == '\0') {
            *why = "the address holds a NUL byte";
            return false;
        }
        out->push_back(c);
    }
    return true;
}

}  // namespace

bool parseRequestTarget(std::string_view target, RequestTarget* out, std::string* why) {
    if (target.empty() || target[0] != '/') {
        *why = "the request target is not a path";
        return false;
    }
    // Filled apart from *out, which stays unchanged when the target is refused.
    RequestTarget parsed;
    const size_t mark = target.find('?');
    // Without a '?', mark is npos and substr takes the whole target. A '+' in the path stays a
    // plus sign.
    if (!decode(target.substr(0, mark), false, &parsed.path, why)) {
        return false;
    }
    if (mark != std::string_view::npos) {
        std::string_view rest = target.substr(mark + 1);
        while (!rest.empty()) {
            const size_t amp = rest.find('&');
            const std::string_view pair = rest.substr(0, amp);
            rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
            // Empty pairs, as in "a=1&&b=2", are skipped and do not count towards the limit.
            if (pair.empty()) {
                continue;
            }
            const size_t equals = pair.find('=');
            std::string name;
            std::string value;
            // Only the first '=' separates: "a=b=c" is the name a with the value "b=c". A pair
            // without '=' gets an empty value.
            if (!decode(pair.substr(0, equals), true, &name, why) ||
                (equals != std::string_view::npos &&
                 !decode(pair.substr(equals + 1), true, &value, why))) {
                return false;
            }
            // Tested before the insertion: 16 parameters pass, and a 17th is refused even if its
            // name is a repeat.
            if (parsed.query.size() >= kMaxQueryParameters) {
                *why = "the address has more than " + std::to_string(kMaxQueryParameters) +
                       " parameters";
                return false;
            }
            // emplace leaves an existing entry alone and reports false, which is how a repeated
            // name is noticed, also when the two were escaped differently.
            if (!parsed.query.emplace(std::move(name), std::move(value)).second) {
                *why = "a parameter is given twice in the address";
                return false;
            }
        }
    }
    *out = std::move(parsed);
    return true;
}

std::string targetForLog(std::string_view target) {
    const size_t mark = target.find('?');
    if (mark == std::string_view::npos) {
        return std::string(target);
    }
    std::string out(target.substr(0, mark + 1));
    std::string_view rest = target.substr(mark + 1);
    bool first = true;
    // The test of first lets the loop run once for a target that ends in '?'.
    while (!rest.empty() || first) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (!first) {
            out += '&';
        }
        first = false;
        const size_t equals = pair.find('=');
        std::string name;
        std::string why;
        // The name as parseRequestTarget reads it ("to%6Ben" is "token" too);
        // one that cannot be read is hidden as well.
        if (!decode(pair.substr(0, equals), true, &name, &why) || name == "token") {
            out += "token=...";
        } else {
            out += pair;
        }
        if (amp == std::string_view::npos) {
            break;
        }
    }
    return out;
}

}  // namespace zv::zvweb
