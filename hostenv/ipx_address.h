// The rule that turns an IPX address option into the form the messaging
// library's router expects.
//
// A text qualifies when its first three characters are "IPX" in any case.
// Step 1 turns a ":" at index 13 into "."; step 2 rewrites a text of exactly 26
// characters "IPX" x x NNNNNNNN . HHHHHHHHHHHH into "IPX::" + the eight network
// digits without their leading zeros (one "0" when all are zero) + the thirteen
// characters from index 13 on. Indexes 3 and 4 are dropped and no digit is
// validated. Texts of other lengths keep their characters apart from step 1.
// Pure functions; safe on any text.
#pragma once

#include <string>

namespace zv::hostenv {

// True when the first three characters are "IPX", compared without regard to
// ASCII case.
bool beginsWithIpx(const std::string& text);

// Step 1: the ":" at index 13 of an IPX text becomes ".". Other texts are left
// alone.
void applyIpxSeparatorStep(std::string* text);

// True when step 2 applies: an IPX text of exactly 26 characters.
bool qualifiesForIpxRewrite(const std::string& text);

// Step 2. A text that does not qualify comes back unchanged.
std::string rewriteIpxAddress(const std::string& text);

// Both steps, in place: what the option N gets.
void applyIpxRule(std::string* text);

}  // namespace zv::hostenv
