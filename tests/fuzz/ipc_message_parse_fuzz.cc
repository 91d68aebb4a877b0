// Fuzzes the message parsers with arbitrary bytes: both the form that is told
// how many bytes are at hand and the form that trusts the buffer's own
// totalLength (given a heap block of exactly that size), and the request
// parser that leaves the items in the buffer, which must accept exactly what
// the copying one accepts and give the same items, pointing into the buffer.
// An accepted request is built back and parsed again, and must keep its items;
// laid out as parts for a lent send, it joins to the bytes buildRequest gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ipc/ipc_message.h"
#include "ipc/message_buffer.h"

namespace {

using zv::ipc::IpcMessage;

// A message whose request can be laid out as parts, as a data request's is.
class LentMessage : public IpcMessage {
  public:
    using IpcMessage::IpcMessage;
    bool buildRequestParts(zv::ipc::RequestParts* out) override {
        return buildRequestPartsOf(zv::ipc::MSG_REQUEST, out);
    }
};

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A message waiting for a reply with the given correlation id.
void expectReplyTo(IpcMessage* message, uint32_t correlationId) {
    uint8_t seed[34] = {};
    zv::ipc::BufferHeader header;
    header.totalLength = sizeof seed;
    header.kind = zv::ipc::MSG_REQUEST;
    header.senderNameLength = 1;
    header.senderNameOffset = 32;
    header.addresseeNameLength = 1;
    header.addresseeNameOffset = 33;
    header.lengthTableOffset = 34;
    header.itemDataOffset = 34;
    header.correlationId = correlationId;
    zv::ipc::encodeHeader(header, seed);
    check(message->parseRequest(seed, sizeof seed) == 1);
}

void roundTrip(IpcMessage& parsed) {
    // Swap the roles: the request's items go out as a reply of the same id.
    for (uint32_t i = 0; i < parsed.requestCount(); ++i) {
        check(parsed.addReplyItem(parsed.requestItemData(i), parsed.requestItemLength(i)));
    }
    zv::ipc::MessageBufferPtr reply = parsed.buildReply();
    if (!reply) {
        return;  // a name too long for the format
    }
    IpcMessage back(0);
    expectReplyTo(&back, parsed.correlationId());
    check(back.parseReply(reply.get()) == 1);
    check(back.replyCount() == parsed.requestCount());
    for (uint32_t i = 0; i < back.replyCount(); ++i) {
        check(back.replyItemLength(i) == parsed.requestItemLength(i));
        check(std::memcmp(back.replyItemData(i), parsed.requestItemData(i),
                          back.replyItemLength(i)) == 0);
    }
}

void lentEqualsBuilt(LentMessage& message) {
    zv::ipc::RequestParts parts;
    if (!message.buildRequestParts(&parts)) {
        return;  // a head beyond the room, or items in too many places
    }
    const uint32_t lentId = message.correlationId();
    std::vector<uint8_t> joined;
    for (uint32_t i = 0; i < parts.count; ++i) {
        const auto* at = static_cast<const uint8_t*>(parts.parts[i].iov_base);
        joined.insert(joined.end(), at, at + parts.parts[i].iov_len);
    }
    check(parts.count >= 1 && parts.parts[0].iov_base == parts.head);
    zv::ipc::MessageBufferPtr whole = message.buildRequest();
    check(whole != nullptr);
    check(joined.size() == parts.totalLength &&
          joined.size() == zv::ipc::statedTotalLength(whole.get()));
    check(zv::ipc::readU32Le(joined.data() + zv::ipc::field::kCorrelationId) == lentId);
    // Each build takes a fresh id; nothing else may differ.
    zv::ipc::writeU32Le(joined.data() + zv::ipc::field::kCorrelationId, message.correlationId());
    check(std::memcmp(joined.data(), whole.get(), joined.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size + 1]);
    if (size != 0) {
        std::memcpy(exact.get(), data, size);
    }

    LentMessage request(0);
    const int copied = request.parseRequest(exact.get(), size);
    LentMessage inPlace(0);
    check(inPlace.parseRequestInPlace(exact.get(), size) == copied);
    if (copied == 1) {
        check(inPlace.sequence == request.sequence &&
              inPlace.correlationId() == request.correlationId() &&
              std::strcmp(inPlace.remoteName(), request.remoteName()) == 0 &&
              std::strcmp(inPlace.localName(), request.localName()) == 0);
        check(inPlace.requestCount() == request.requestCount());
        for (uint32_t i = 0; i < request.requestCount(); ++i) {
            const uint32_t length = inPlace.requestItemLength(i);
            check(length == request.requestItemLength(i));
            const uint8_t* at = inPlace.requestItemData(i);
            check(length == 0 || (at >= exact.get() && at + length <= exact.get() + size));
            check(std::memcmp(at, request.requestItemData(i), length) == 0);
        }
        lentEqualsBuilt(request);
        lentEqualsBuilt(inPlace);
        roundTrip(request);
        roundTrip(inPlace);
    } else {
        check(inPlace.requestCount() == 0);
    }
    const uint32_t id = size >= 32 ? zv::ipc::readU32Le(exact.get() + 28) : 0;
    IpcMessage pending(0);
    expectReplyTo(&pending, id);
    pending.parseReply(exact.get(), size);

    // The one-argument form reads what the buffer states; make it true.
    if (size >= 4 && size <= UINT32_MAX) {
        zv::ipc::writeU32Le(exact.get(), static_cast<uint32_t>(size));
        std::unique_ptr<uint8_t[]> sized(new uint8_t[size]);
        std::memcpy(sized.get(), exact.get(), size);
        IpcMessage a(0);
        a.parseRequest(sized.get());
        IpcMessage b(0);
        expectReplyTo(&b, id);
        b.parseReply(sized.get());
    }
    return 0;
}
