// The texts of zvcat --progress.
#pragma once

#include <cstdint>
#include <string>

namespace zv::zvcat {

// "1.5 MB", "999 B", "12.0 GB": decimal units, one decimal from kB on.
std::string formatBytes(uint64_t bytes);

// The line shown while data flows: "sent 12.3 MB, received 0 B, 10.2 MB/s",
// the rate being the bytes of both directions over seconds.
std::string formatProgress(uint64_t sent, uint64_t received, double seconds);

// The last line: "sent 1048576 bytes, received 0 bytes in 0.52 s (2.0 MB/s)".
std::string formatSummary(uint64_t sent, uint64_t received, double seconds);

}  // namespace zv::zvcat
