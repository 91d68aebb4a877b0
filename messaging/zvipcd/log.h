// The router's log: one line per event on standard error, each written with
// one write() so lines of concurrent writers never interleave.
#pragma once

#include <string>
#include <string_view>

namespace zv::zvipcd {

// Writes "zvipcd: TEXT\n".
void logLine(const std::string& text);

// Text from outside (a peer's certificate name, an OpenSSL reason) as it may
// appear in a line: bytes outside printable ASCII written as \xNN, a
// backslash doubled, cut after 120 bytes.
std::string printable(std::string_view text);

}  // namespace zv::zvipcd
