// The send window's rules, as pure functions of the values they decide on:
// how a reply time moves the window index, whether a packet fits into the
// pending batch, and whether the batch has room for one more packet.
//
// The values themselves live in TransportState (windowSizes, windowIndex,
// inFlightBytes, pendingMessage); callers read them under the locks the state
// names and pass them in. Nothing here locks, blocks or allocates.
#pragma once

#include <array>
#include <cstdint>

#include "transport/transport_state.h"

namespace zv::transport {

using WindowSizes = std::array<uint32_t, WINDOW_SIZE_COUNT>;

// A reply slower than this shrinks the window by one step.
inline constexpr uint32_t WINDOW_SLOW_REPLY_MS = 2000;
// A reply faster than this may grow it by one step.
inline constexpr uint32_t WINDOW_FAST_REPLY_MS = 1000;
// The most packets one pending batch holds.
inline constexpr uint32_t MAX_BATCH_ITEMS = 32;

// The window index after a message's completion. elapsedMs is the tick
// difference since the message's sendTick; itemBytes the sum of its request
// items' lengths (64-bit: a message's items may together pass 4 GiB).
// Slower than 2000 ms: one step down, unless already at 0. Faster than
// 1000 ms: one step up, unless at the top, when the items took more than half
// of the window (strictly, integer halving). Otherwise unchanged. An index
// outside the table is first brought back to its last entry.
uint32_t adaptedWindowIndex(uint32_t index, uint32_t elapsedMs, uint64_t itemBytes,
                            const WindowSizes& sizes);

// Whether a packet of itemLength bytes may join a pending batch holding
// inFlightBytes bytes under a window of windowSize bytes: always when the
// batch holds nothing yet (a packet larger than the window still goes, alone),
// else when the sum stays within the window. The sum is compared without
// letting it wrap at 2^32, so a huge item is never taken for a small one.
bool packetFitsWindow(uint32_t inFlightBytes, uint32_t itemLength, uint32_t windowSize);

// Whether packet number `number` may join the pending batch: always when
// there is none; otherwise when it holds fewer than 32 items and the number
// continues it (batchSequence + batchCount, in 32-bit arithmetic). A number
// that does not continue the batch (a keep-alive request took the one in
// between while this packet waited for room) must start a batch of its own,
// since a batch's items are numbered consecutively from its sequence.
bool batchHasRoom(bool batchPending, uint32_t batchSequence, uint32_t batchCount, uint32_t number);

}  // namespace zv::transport
