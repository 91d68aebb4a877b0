// Text that came from the partner, made safe to show on a terminal.
#pragma once

#include <string>

namespace zv::tools {

// text with every byte outside printable ASCII (and the backslash) written
// as \xNN, so a partner cannot put control sequences on the user's terminal.
std::string printable(const std::string& text);

}  // namespace zv::tools
