// Helpers of the IPC tests: owned copies of buffers and hand-made buffers for
// the parsers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ipc/buffer_allocation.h"
#include "ipc/message_buffer.h"

namespace zv::ipc::testing {

using Bytes = std::vector<uint8_t>;

// The bytes of a built buffer (totalLength of them).
Bytes bytesOf(const MessageBufferPtr& buffer);

// A library buffer holding a copy of the bytes, as the messaging library would
// deliver it.
MessageBufferPtr libraryCopy(const Bytes& bytes);

// Parses hex text such as "37 00 00 00" (white space ignored).
Bytes fromHex(const std::string& text);

// A well-formed buffer of the given kind: names, sequence-or-status,
// correlation id and items laid out as the builders lay them out.
Bytes makeBuffer(uint16_t kind, const std::string& sender, const std::string& addressee,
                 uint32_t sequenceOrStatus, uint32_t correlationId,
                 const std::vector<Bytes>& items);

}  // namespace zv::ipc::testing
