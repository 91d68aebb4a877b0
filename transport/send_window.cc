/*
 * Stateless arithmetic on the caller's values: one function moves the window index, the other two
 * test a packet against the pending batch.
 */
#include "transport/send_window.h"

namespace zv::transport {

uint32_t adaptedWindowIndex(uint32_t index, uint32_t elapsedMs, uint64_t itemBytes,
                            const WindowSizes& sizes) {
    const uint32_t top = static_cast<uint32_t>(sizes.size() - 1);
    // Clamped before anything else because sizes[index] is read below.
    if (index > top) {
        index = top;
    }
    if (elapsedMs > WINDOW_SLOW_REPLY_MS) {
        return index > 0 ? index - 1 : index;
    }
    // With index 2 the window is 16384, so 8193 bytes move it to 3 and 8192 do not.
    if (elapsedMs < WINDOW_FAST_REPLY_MS && itemBytes > sizes[index] / 2 && index < top) {
        return index + 1;
    }
    return index;
}

bool packetFitsWindow(uint32_t inFlightBytes, uint32_t itemLength, uint32_t windowSize) {
    if (inFlightBytes == 0) {
        return true;
    }
    // inFlightBytes + itemLength <= windowSize, written so that nothing wraps.
    return itemLength <= windowSize && inFlightBytes <= windowSize - itemLength;
}

bool batchHasRoom(bool batchPending, uint32_t batchSequence, uint32_t batchCount, uint32_t number) {
    if (!batchPending) {
        return true;
    }
    // The sum may wrap: a batch of 2 from 4294967294 is continued by number 0.
    return batchCount < MAX_BATCH_ITEMS && batchSequence + batchCount == number;
}

}  // namespace zv::transport
