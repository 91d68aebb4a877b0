// The recorder's log: the file named by ZV_RECORD_LOG, opened for appending
// on first use. Each line is written with one write(2) on a descriptor opened
// with O_APPEND, so lines of concurrent threads never mix. Without
// ZV_RECORD_LOG nothing is written. Thread-safe.
#pragma once

#include <cstddef>
#include <string>

namespace zv::recording {

void appendLogLine(const std::string& line);

// The hex prefix length of each item: ZV_RECORD_BYTES (0 to 65536), else 16.
size_t loggedItemBytes();

}  // namespace zv::recording
