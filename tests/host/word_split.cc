/*
 * Walks the text once, cutting at each separator. The last piece is pushed before the return, so
 * the result holds at least one part.
 */
#include "tests/host/word_split.h"

namespace zv::testhost {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

}  // namespace zv::testhost
