// The process-wide counter of correlation ids. Seeded from the tick count when
// the library is loaded and never reset; wraps at 2^32.
#pragma once

#include <cstdint>

namespace zv::ipc {

// Takes the next id and advances the counter by one, in one indivisible step:
// no two callers, on any threads, get the same id (short of 2^32 takes).
uint32_t takeCorrelationId();

// The id the next take will give. For tests and diagnostics only: another
// thread may take it first.
uint32_t peekNextCorrelationId();

}  // namespace zv::ipc
