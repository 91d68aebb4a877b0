/* The messaging library: named service nodes exchanging message buffers.
 *
 * A buffer is the flat message form of the IPC layer; its first 32 bytes are
 * the header (little-endian: u32 totalLength, u16 headerLength, u16 kind,
 * u16 senderNameLength, u16 senderNameOffset, u16 addresseeNameLength,
 * u16 addresseeNameOffset, ...). The library reads the lengths and names from it
 * to route and check it, and otherwise carries it whole.
 *
 * Buffers come from AllocateMessage or Queue32AllocateBuffer and go back
 * through FreeMessage or Queue32ReleaseBuffer; the two pairs are
 * interchangeable. */
#ifndef WZVIPC32_H
#define WZVIPC32_H

#include <stdint.h>
#include <sys/uio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WZVIPC_FEATURE_CONSENT_PROMPT 0x10u

/* Called on the thread that created the node, while it dispatches messages.
 * buffer not null: a received buffer, now owned by the callee; number unused.
 * buffer null: a tick; number is the milliseconds elapsed since the last one. */
typedef int32_t (*WzvNodeCallback)(void* context, void* buffer, uint32_t number);

int32_t InitApplication(void);
int32_t TermApplication(void);
void* AllocateMessage(uint32_t totalSize);
int32_t FreeMessage(void* buffer);
/* Non-zero: the library owns the buffer and delivers it to its addressee (or
 * loses it, as a buffer may be lost). 0: refused (malformed, addressee not
 * registered or on another system, sender not a node of this process); the
 * caller keeps the buffer. Any thread. */
int32_t EnqueueMessage(void* buffer);
int32_t SvcNodeExists(const char* name);
/* Registers the node for the calling thread, which then receives every
 * callback of the node; 0 on failure (name taken on this system, or not a
 * name of 1 to 100 bytes without "::"). */
uintptr_t CreateSvcNode(const char* name, void* context, WzvNodeCallback callback);
/* Any thread; afterwards no callback of the node runs and the name is free.
 * 1 when a node of this process had that name, else 0. */
int32_t DeleteSvcNode(const char* name);
uint32_t GetGlobalTimeout(const char* addresseeName, uint32_t timeoutMs);
int32_t SetGlobalTimeout(uint32_t timeoutMs);
int32_t SetLocalSysName(const char* name);
/* Copies the local system name; returns its length, 0 on failure. */
int32_t LocalSysName(char* buffer, uint32_t size);
int32_t EnqueueMessage2(void* buffer, uint32_t flags);

/* The most parts EnqueueLentMessage takes. */
#define WZVIPC_MAX_LENT_PARTS 16u

/* Sends a buffer that stays the caller's: the concatenation of
 * parts[0, partCount), laid out as a buffer of the library would be; the first
 * part holds at least the whole header area (header, both names and the
 * length table), the item bytes may follow in any number of further parts.
 * What travels is byte for byte what EnqueueMessage sends for the same bytes.
 *
 * Lifetime: the library reads the parts (and the array) only during the call
 * and never after it returns, whatever the result; it copies them where it
 * sends later (fault injection's delays and reordering). The caller must keep
 * the bytes alive and unchanged until the call returns, and may then reuse,
 * change or free them. The parts need not be buffers of the library.
 *
 * Non-zero: accepted (sent, scheduled, or lost as EnqueueMessage may lose a
 * buffer). 0: refused for the reasons EnqueueMessage refuses one, or for no
 * parts, more than WZVIPC_MAX_LENT_PARTS, a null part that is not empty, or a
 * first part that does not hold the header area. Any thread. Not one of the
 * entry points every library has: bind it by name and fall back to
 * EnqueueMessage where it is missing. */
int32_t EnqueueLentMessage(const struct iovec* parts, uint32_t partCount);
/* Six bytes of a MAC address of this system; 0 when none is known. */
int32_t Queue32LocalMACAddr(uint8_t* address);
/* A text unique to this system (the machine id); returns its length. */
int32_t ZVLocalUniqueID(char* buffer, uint32_t size);
int32_t ZVUseInputDesktop(int32_t useInputDesktop);
uint32_t Queue32SetFeatureFlags(uint32_t flags);
uint32_t Queue32GetFeatureFlags(void);

/* The two entry points that the transport imports when it is loaded. */
void* Queue32AllocateBuffer(uint32_t totalSize);
void Queue32ReleaseBuffer(void* buffer);

#ifdef __cplusplus
}
#endif

#endif /* WZVIPC32_H */
