// ZVSend until the send path is built: it sends nothing, and says so in its
// result. It moves to its own file when it is built.
#include "kadzv32.h"
#include "transport/transport_state.h"

using zv::transport::state;

// Nothing is sent: the sticky status when there is one, else "closed".
extern "C" __attribute__((visibility("default"))) int32_t ZVSend(const void* /*packet*/,
                                                                 uint32_t /*length*/) {
    int32_t status = state().status.load();
    return status != TRANSP_OK ? status : TRANSP_ERROR_CLOSED;
}
