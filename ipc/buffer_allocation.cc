/*
 * Wraps the messaging library's allocate and release calls, keeping null away from the release
 * call.
 */
#include "ipc/buffer_allocation.h"

#include "messaging/wzvipc32.h"

namespace zv::ipc {

uint8_t* allocateBuffer(uint32_t totalLength) {
    return static_cast<uint8_t*>(Queue32AllocateBuffer(totalLength));
}

void releaseBuffer(void* buffer) {
    if (buffer != nullptr) {
        Queue32ReleaseBuffer(buffer);
    }
}

}  // namespace zv::ipc
