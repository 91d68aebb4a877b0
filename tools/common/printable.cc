/*
 * Hands the text to text::shownText, which does the whole replacement.
 */
#include "tools/common/printable.h"

#include "text/shown_text.h"

namespace zv::tools {

std::string printable(const std::string& text) {
    return text::shownText(text);
}

}  // namespace zv::tools
