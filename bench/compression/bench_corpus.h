// The fixed corpus of the compression benchmark: a console session's worth of
// terminal screens with escape sequences, prose, and binary records with a
// little incompressible data, generated the same way on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zv::bench {

// About totalBytes bytes of mixed content in chunks of a few KiB.
std::vector<uint8_t> makeBenchCorpus(size_t totalBytes);

}  // namespace zv::bench
