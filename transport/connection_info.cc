// ZVGetConnectionInfo: the text and remote flag of the open connection.
#include <cstring>

#include "kadzv32.h"
#include "transport/transport_state.h"

using zv::trace::TRACE_COM;
using zv::transport::LONG_TEXT_CAPACITY;
using zv::transport::state;

// Takes none of the connection's locks. text needs room for 1024 bytes. A
// null text or remote is not written to; the result is the same.
extern "C" __attribute__((visibility("default"))) int32_t ZVGetConnectionInfo(char* text,
                                                                              int32_t* remote) {
    zv::transport::TransportState& s = state();
    // One read of the text decides the outcome, so a ZVClose running at the
    // same moment gives either the whole text or the failure, never a mix.
    char copy[LONG_TEXT_CAPACITY];
    size_t length = s.connectionInfo.copyTo(copy, sizeof copy);
    if (length > 0) {
        if (text != nullptr) {
            std::memcpy(text, copy, length + 1);
        }
        if (remote != nullptr) {
            *remote = s.remoteFlag.load();
        }
        s.trace(TRACE_COM, "ZVGetConnectionInfo succeeded.");
        return TRANSP_OK;
    }
    if (text != nullptr) {
        text[0] = '\0';
    }
    if (remote != nullptr) {
        *remote = 0;
    }
    s.trace(TRACE_COM, "ZVGetConnectionInfo failed. Rc = TRANSP_ERROR_CLOSED");
    return TRANSP_ERROR_CLOSED;
}
