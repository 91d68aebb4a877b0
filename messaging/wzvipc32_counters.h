/* Diagnostic counters of the messaging library, for tests and tools.
 *
 * Not one of the entry points the transport binds: WzvGetCounters is one extra
 * export of libwzvipc32.so so that a test can see what the library dropped and
 * why. The counters are process-wide, start at 0 when the library is loaded and
 * only grow. */
#ifndef WZVIPC32_COUNTERS_H
#define WZVIPC32_COUNTERS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WzvCounters {
    /* Sending (EnqueueMessage). */
    uint64_t sent;               /* datagrams handed to the kernel */
    uint64_t refusedMalformed;   /* buffer failed its own length fields */
    uint64_t refusedSender;      /* sender name is not a node of this process */
    uint64_t refusedAddressee;   /* addressee not registered, or not a valid name */
    uint64_t refusedOtherSystem; /* addressee on another system that this user's
                                    router does not link to, or NODE with "::" */
    uint64_t refusedTooLarge;    /* totalLength above the library's limit */
    uint64_t lostQueueFull;      /* accepted, but the addressee's queue stayed full */
    uint64_t lostNodeGone;       /* accepted, but the sender or addressee went away
                                     or it could not be sent later */
    /* Fault injection (WZVIPC_FAULTS). */
    uint64_t faultDropped;
    uint64_t faultDuplicated;
    uint64_t faultReordered;
    uint64_t faultDelayed;
    /* Receiving. */
    uint64_t delivered;          /* buffers handed to a node callback */
    uint64_t droppedMalformed;   /* failed its own length fields, or truncated */
    uint64_t droppedForged;      /* source address does not match the sender name */
    uint64_t droppedForeignUser; /* sent by another user, or without credentials */
    uint64_t ticks;              /* tick callbacks */
    /* Sending, added later (so at the end). */
    uint64_t lostQueueFullAtOnce; /* of lostQueueFull: replies, lost without
                                     waiting for room */
    uint64_t lostNoRouter;        /* accepted for another system while no router
                                     of this user answered: dropped */
    /* Lent sends (EnqueueLentMessage), added later. */
    uint64_t lentAccepted; /* lent buffers accepted (sent, scheduled or lost) */
    uint64_t lentCopied;   /* of lentAccepted: copied because the library
                              sends them after the call (fault injection's
                              delays and reorders) */
} WzvCounters;

/* Copies min(size, sizeof(WzvCounters)) bytes of the current counters into
 * *counters; returns the number of bytes copied (0 for a null pointer).
 * Thread-safe; each field is read atomically, the set is not a snapshot. */
uint32_t WzvGetCounters(WzvCounters* counters, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* WZVIPC32_COUNTERS_H */
