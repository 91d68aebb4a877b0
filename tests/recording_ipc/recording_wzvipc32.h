/* The recording messaging library's own exports, beside the entry points of
 * wzvipc32.h which it forwards to the real library.
 *
 * A host that runs over the recorder (WZVIPC32_LIBRARY names it) finds these
 * with dlsym on the recorder's handle. They order a test's steps by what has
 * really reached the process's nodes, instead of by time. Every wait takes a
 * bound in milliseconds that only keeps a broken test from hanging; each
 * returns 1 when its condition holds, 0 when the bound passed first. */
#ifndef RECORDING_WZVIPC32_H
#define RECORDING_WZVIPC32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* hold 1: from now on an inbound reply (kind 1) waits on its node's thread,
 * before its callback, until hold is set to 0 again. Returns 1. */
int32_t RecordingHoldReplies(int32_t hold);

/* At least count inbound buffers of kind have reached a node callback; with
 * matchValue non-zero only those whose sequenceOrStatus is value count. */
int32_t RecordingWaitArrived(uint32_t kind, int32_t matchValue, uint32_t value, uint32_t count,
                             uint32_t timeoutMs);

/* An inbound request carrying the item numbered number has reached a node
 * callback. */
int32_t RecordingWaitItemArrived(uint32_t number, uint32_t timeoutMs);

/* The callbacks for at least count inbound buffers of kind have returned. */
int32_t RecordingWaitDelivered(uint32_t kind, uint32_t count, uint32_t timeoutMs);

typedef int32_t (*RecordingHoldRepliesFn)(int32_t);
typedef int32_t (*RecordingWaitArrivedFn)(uint32_t, int32_t, uint32_t, uint32_t, uint32_t);
typedef int32_t (*RecordingWaitItemArrivedFn)(uint32_t, uint32_t);
typedef int32_t (*RecordingWaitDeliveredFn)(uint32_t, uint32_t, uint32_t);

#ifdef __cplusplus
}
#endif

#endif /* RECORDING_WZVIPC32_H */
