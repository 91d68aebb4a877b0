// The host's tick source: the platform's tick counter as the whole process
// (transport and messaging library included) sees it. Installed before the
// transport is loaded.
//
//   real     the monotonic clock plus the offset that advance() adds
//   virtual  a fixed start value plus that offset: time moves only when the
//            test says so, so the node timer (3000 and 45000 ms) and request
//            time-outs run out exactly when a test advances the clock, and
//            never in between
//
// Thread-safe; advance() may run on any thread while the transport reads the
// clock.
#pragma once

#include <cstdint>

namespace zv::testhost {

enum class ClockMode { kReal, kVirtual };

void installClock(ClockMode mode);
void advanceClock(uint32_t milliseconds);
// The total added by advanceClock so far.
uint64_t clockAdvanced();

}  // namespace zv::testhost
