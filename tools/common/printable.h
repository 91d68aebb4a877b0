// Text that came from outside (the partner, or a word of the command line),
// made safe to show on the user's terminal.
#pragma once

#include <string>

namespace zv::tools {

// text with every control character and line break, every Unicode format
// character (bidi controls, zero-width characters, ...), U+2028, U+2029 and
// every byte that is not UTF-8 shown as "?" (text/shown_text.h); every other
// character is kept. So a partner cannot put control sequences on the
// terminal, split a message into lines or reorder it.
std::string printable(const std::string& text);

}  // namespace zv::tools
