// EchoMessage: a request that the partner's service node answers by itself,
// without its request handler. It travels as MSG_ECHO_REQUEST and comes back
// as MSG_ECHO_REPLY; it adds no fields to IpcMessage.
#pragma once

#include <cstdint>

#include "ipc/ipc_message.h"

namespace zv::ipc {

class EchoMessage : public IpcMessage {
  public:
    // The sequence travels in the request's sequenceOrStatus (the keep-alive
    // echo passes 240000); the timeout stays at 15000 ms.
    explicit EchoMessage(uint32_t sequence) : IpcMessage(sequence) {}

    // The base builders, then kind MSG_ECHO_REPLY / MSG_ECHO_REQUEST.
    MessageBufferPtr buildReply() override;
    MessageBufferPtr buildRequest() override;
};

}  // namespace zv::ipc
