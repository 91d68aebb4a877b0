/* Transport library of the remote-console service.
 *
 * One connection per process. A host opens it with ZVOpen (as the calling side
 * when it names a destination, else as the answering side), sends packets with
 * ZVSend, receives them in order with ZVReceive, and closes with ZVClose. Every
 * function may be called from any thread and returns a status below. */
#ifndef KADZV32_H
#define KADZV32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    TRANSP_OK = 0,
    TRANSP_ERROR_BUFFER = -2,      /* the next packet is larger than the buffer */
    TRANSP_ERROR_ZORVIK = -3,      /* messaging layer unavailable, or expansion failed */
    TRANSP_ERROR_DELIVERY = -4,    /* a data message was not answered as expected */
    TRANSP_ERROR_CLOSED = -6,      /* no open connection */
    TRANSP_ERROR_BUSY = -7,        /* the answering side serves another partner */
    TRANSP_ERROR_REFUSED = -11,    /* the answering side's user refused the takeover */
    TRANSP_ERROR_NO_RESPONSE = -12 /* the answering side's user did not answer */
};

int32_t ZVOpen(const char* localName, const char* destinationName, int32_t openArgument);
int32_t ZVSend(const void* packet, uint32_t length);
int32_t ZVReceive(void* buffer, uint32_t capacity);
/* text: at least 1024 bytes. */
int32_t ZVGetConnectionInfo(char* text, int32_t* remote);
int32_t ZVClose(void);

#ifdef __cplusplus
}
#endif

#endif /* KADZV32_H */
