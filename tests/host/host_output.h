// The host's standard output: whole lines, each written and flushed at once
// under one lock, so that lines of different threads never mix and a test
// reading the pipe sees each line as soon as it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv::testhost {

void printLine(const std::string& line);

// Upper-case hex of the first `limit` bytes.
std::string hexOf(const uint8_t* bytes, size_t length, size_t limit);

}  // namespace zv::testhost
