/*
 * Lets the base class build the whole buffer, then overwrites its kind field; a null buffer from a
 * failed build passes through.
 */
#include "ipc/echo_message.h"

#include "ipc/message_buffer.h"

namespace zv::ipc {
namespace {

MessageBufferPtr withKind(MessageBufferPtr buffer, uint16_t kind) {
    if (buffer) {
        writeU16Le(buffer.get() + field::kKind, kind);
    }
    return buffer;
}

}  // namespace

MessageBufferPtr EchoMessage::buildReply() {
    return withKind(IpcMessage::buildReply(), MSG_ECHO_REPLY);
}

MessageBufferPtr EchoMessage::buildRequest() {
    return withKind(IpcMessage::buildRequest(), MSG_ECHO_REQUEST);
}

}  // namespace zv::ipc
