/*
 * Rewrites an IPX address text by position alone. applyIpxRule chains the two steps, and each step
 * tests the text itself, so other texts pass through both untouched.
 */
#include "hostenv/ipx_address.h"

#include <cstddef>

namespace zv::hostenv {
namespace {

constexpr size_t SEPARATOR_INDEX = 13;
constexpr size_t REWRITE_LENGTH = 26;
constexpr size_t NETWORK_START = 5;
constexpr size_t NETWORK_DIGITS = 8;

char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool beginsWithIpx(const std::string& text) {
    return text.size() >= 3 && upperAscii(text[0]) == 'I' && upperAscii(text[1]) == 'P' &&
           upperAscii(text[2]) == 'X';
}

void applyIpxSeparatorStep(std::string* text) {
    if (beginsWithIpx(*text) && text->size() > SEPARATOR_INDEX && (*text)[SEPARATOR_INDEX] == ':') {
        (*text)[SEPARATOR_INDEX] = '.';
    }
}

bool qualifiesForIpxRewrite(const std::string& text) {
    return beginsWithIpx(text) && text.size() == REWRITE_LENGTH;
}

// For example, "IPX: 0000001A.0123456789AB" becomes "IPX::1A.0123456789AB"; whatever stands at
// index 13 is carried over as it is.
std::string rewriteIpxAddress(const std::string& text) {
    if (!qualifiesForIpxRewrite(text)) {
        return text;
    }
    std::string network = text.substr(NETWORK_START, NETWORK_DIGITS);
    size_t firstSignificant = network.find_first_not_of('0');
    // All zeros give npos, which substr would answer with an exception, so that case is handled
    // apart.
    network = firstSignificant == std::string::npos ? "0" : network.substr(firstSignificant);
    return "IPX::" + network + text.substr(SEPARATOR_INDEX);
}

void applyIpxRule(std::string* text) {
    // Has to come first: the rewrite drops leading zeros and so can move the separator away from
    // index 13.
    applyIpxSeparatorStep(text);
    if (qualifiesForIpxRewrite(*text)) {
        *text = rewriteIpxAddress(*text);
    }
}

}  // namespace zv::hostenv
