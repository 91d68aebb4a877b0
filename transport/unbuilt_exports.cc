// ZVOpen, ZVSend, ZVReceive and ZVClose until the connection is built: they
// open nothing and send nothing, and say so in their results. Each moves to
// its own file when it is built.
#include "kadzv32.h"
#include "transport/transport_state.h"

using zv::transport::state;

// Opening is not available yet: the messaging layer cannot be reached.
extern "C" __attribute__((visibility("default"))) int32_t ZVOpen(const char* /*localName*/,
                                                                 const char* /*destinationName*/,
                                                                 int32_t /*openArgument*/) {
    return TRANSP_ERROR_ZORVIK;
}

// Nothing is sent: the sticky status when there is one, else "closed".
extern "C" __attribute__((visibility("default"))) int32_t ZVSend(const void* /*packet*/,
                                                                 uint32_t /*length*/) {
    int32_t status = state().status.load();
    return status != TRANSP_OK ? status : TRANSP_ERROR_CLOSED;
}

// Nothing is received: the sticky status when there is one, else "closed"
// (the connection is never open).
extern "C" __attribute__((visibility("default"))) int32_t ZVReceive(void* /*buffer*/,
                                                                    uint32_t /*capacity*/) {
    int32_t status = state().status.load();
    return status != TRANSP_OK ? status : TRANSP_ERROR_CLOSED;
}

// There is never anything to close.
extern "C" __attribute__((visibility("default"))) int32_t ZVClose(void) {
    return TRANSP_OK;
}
