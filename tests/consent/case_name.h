// Names for the cases of a table-driven test.
#pragma once

#include <string>

namespace consent_test {

// A test name made of the letters and digits of text, '_' for every other
// character.
std::string caseName(const std::string& text);

}  // namespace consent_test
