/*
 * Maps text byte by byte, so "script:yes@20" becomes "script_yes_20"; different texts can share a
 * name.
 */
#include "tests/consent/case_name.h"

namespace consent_test {

std::string caseName(const std::string& text) {
    std::string name;
    for (char c : text) {
        name +=
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_';
    }
    return name;
}

}  // namespace consent_test
