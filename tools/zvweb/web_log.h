// zvweb's log: one line per event on standard error, "zvweb: TIME TEXT",
// each written with one write() so lines never interleave with a console
// process's. Text from outside (a node name, an address) goes through
// tools::printable first. The login token is never logged.
#pragma once

#include <string>

namespace zv::zvweb {

void logLine(const std::string& text);

}  // namespace zv::zvweb
