// The process-wide counter of correlation ids. It starts from a random 32-bit
// value (getrandom) when the library is loaded, so that ids cannot be guessed
// from the time a process started, steps by one, is never reset and wraps at
// 2^32. An id alone does not authenticate a reply: the service node also
// checks who sent it.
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
