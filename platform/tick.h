// The 32-bit millisecond tick counter and the one place where tick values are
// compared.
#pragma once

#include <cstdint>

namespace zv::platform {

// Milliseconds since an arbitrary start, from a monotonic clock, truncated to
// 32 bits: it wraps after about 49.7 days, like the counter the design was made
// for. Thread-safe.
uint32_t tickCount();

// Tests in the same process may substitute the tick source; nullptr restores
// the monotonic clock. Not for production code.
using TickSource = uint32_t (*)();
void setTickSourceForTesting(TickSource source);

// later - earlier in unsigned 32-bit arithmetic: the elapsed time also across a
// wrap of the counter.
inline uint32_t tickElapsed(uint32_t later, uint32_t earlier) {
    return later - earlier;
}

}  // namespace zv::platform
