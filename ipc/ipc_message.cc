/*
 * Turns a message into one flat buffer and back. Building plans every offset first, writes header,
 * names and length table, then either copies the items behind them or lends them as separate
 * parts. Parsing checks the layout before it takes anything over. The correlation id ties both
 * ways together: building a request takes a new one, parsing a request adopts the sender's, and a
 * reply carries it back to be matched.
 */
#include "ipc/ipc_message.h"

#include <cstring>

#include "ipc/correlation_id.h"
#include "ipc/message_buffer.h"

namespace zv::ipc {
namespace {

using Name = std::optional<std::string>;

// A name's length with its NUL; a name that is none is written as "".
uint64_t writtenLength(const Name& name) {
    return name ? uint64_t{name->size()} + 1 : 1;
}

void writeName(const Name& name, uint8_t* at) {
    if (name) {
        std::memcpy(at, name->c_str(), name->size() + 1);
    } else {
        at[0] = 0;
    }
}

// Null leaves no name while "" leaves an empty one; both are written as a single NUL, so the
// partner cannot tell them apart.
void assignName(Name* name, const char* text) {
    if (text != nullptr) {
        name->emplace(text);
    } else {
        name->reset();
    }
}

// How the items of a parsed buffer enter a list.
enum class ItemSource { kCopied, kInPlace };

// Appends the items of a checked buffer; false when memory runs out.
bool appendItems(const BufferLayout& layout, ItemList* items, ItemSource source) {
    // Items lie back to back without padding: lengths 3 and 5 put them at offsets 0 and 3.
    uint64_t offset = 0;
    for (uint32_t i = 0; i < layout.header.itemCount; ++i) {
        const uint32_t length = readU32Le(layout.lengthTable + 4 * size_t{i});
        const uint8_t* bytes = layout.itemData + offset;
        const bool appended = source == ItemSource::kInPlace ? items->appendBorrowed(bytes, length)
                                                             : items->append(bytes, length);
        if (!appended) {
            return false;
        }
        offset += length;
    }
    return true;
}

size_t availableFromHeader(const void* buffer) {
    // The size comes from the buffer's own header, so the buffer must really be that long.
    return buffer != nullptr ? statedTotalLength(buffer) : 0;
}

}  // namespace

IpcMessage::IpcMessage(uint32_t sequence) : sequence(sequence) {}

IpcMessage::~IpcMessage() = default;

bool IpcMessage::planBuffer(uint16_t kind, uint32_t sequenceOrStatus, const ItemList& items,
                            BufferHeader* header) const {
    const uint64_t senderLength = writtenLength(localName_);
    const uint64_t addresseeLength = writtenLength(remoteName_);
    const uint32_t count = items.count();
    const uint64_t tableOffset = kBufferHeaderLength + senderLength + addresseeLength;
    // With names "A" and "BC" and two items, the table starts 5 bytes after the fixed header and
    // the item data 13 bytes after it. As the largest offset, this one also bounds the name
    // lengths and the table offset.
    const uint64_t dataOffset = tableOffset + uint64_t{4} * count;
    // Offsets and name lengths are 16-bit: a message that cannot be written
    // faithfully is not written at all.
    if (count > kMaxItemCount || dataOffset >= kMaxHeaderAreaEnd) {
        return false;
    }
    // Summed in 64 bits, as the item lengths together can exceed the 32-bit total.
    uint64_t total = dataOffset;
    for (uint32_t i = 0; i < count; ++i) {
        total += items.length(i);
    }
    if (total > UINT32_MAX) {
        return false;
    }
    header->totalLength = static_cast<uint32_t>(total);
    header->headerLength = kBufferHeaderLength;
    header->kind = kind;
    header->senderNameLength = static_cast<uint16_t>(senderLength);
    header->senderNameOffset = kBufferHeaderLength;
    header->addresseeNameLength = static_cast<uint16_t>(addresseeLength);
    header->addresseeNameOffset = static_cast<uint16_t>(kBufferHeaderLength + senderLength);
    header->reserved = 0;
    header->sequenceOrStatus = sequenceOrStatus;
    header->itemCount = static_cast<uint16_t>(count);
    header->lengthTableOffset = static_cast<uint16_t>(tableOffset);
    header->itemDataOffset = static_cast<uint16_t>(dataOffset);
    header->correlationId = correlationId_;
    return true;
}

// Needs room for itemDataOffset bytes; the items themselves are left to the caller.
void IpcMessage::writeHead(const BufferHeader& header, const ItemList& items,
                           uint8_t* bytes) const {
    encodeHeader(header, bytes);
    writeName(localName_, bytes + header.senderNameOffset);
    writeName(remoteName_, bytes + header.addresseeNameOffset);
    for (uint32_t i = 0; i < header.itemCount; ++i) {
        writeU32Le(bytes + header.lengthTableOffset + 4 * size_t{i}, items.length(i));
    }
}

MessageBufferPtr IpcMessage::build(uint16_t kind, uint32_t sequenceOrStatus,
                                   const ItemList& items) const {
    BufferHeader header;
    if (!planBuffer(kind, sequenceOrStatus, items, &header)) {
        return nullptr;
    }
    MessageBufferPtr buffer(allocateBuffer(header.totalLength));
    if (!buffer) {
        return nullptr;
    }
    uint8_t* bytes = buffer.get();
    writeHead(header, items, bytes);
    size_t at = header.itemDataOffset;
    for (uint32_t i = 0; i < header.itemCount; ++i) {
        const uint32_t length = items.length(i);
        // An empty item may have no data pointer, and memcpy does not allow a null one even for
        // zero bytes.
        if (length != 0) {
            std::memcpy(bytes + at, items.data(i), length);
        }
        at += length;
    }
    return buffer;
}

// The parts point at the items' own bytes, so the items must stay unchanged until the send is
// over. On false the new id is already used up and *out may be partly filled.
bool IpcMessage::buildRequestPartsOf(uint16_t kind, RequestParts* out) {
    correlationId_ = takeCorrelationId();
    BufferHeader header;
    if (!planBuffer(kind, sequence, requestItems_, &header) ||
        header.itemDataOffset > RequestParts::kHeadRoom) {
        return false;
    }
    writeHead(header, requestItems_, out->head);
    out->parts[0] = iovec{out->head, header.itemDataOffset};
    uint32_t count = 1;
    for (uint32_t i = 0; i < header.itemCount; ++i) {
        const uint32_t length = requestItems_.length(i);
        if (length == 0) {
            continue;
        }
        auto* bytes = const_cast<uint8_t*>(requestItems_.data(i));
        // Items of 10, 0 and 20 bytes stored in a row give one part of 30. Testing count > 1 keeps
        // the first item out of the head part even if the two happen to be adjacent.
        iovec& last = out->parts[count - 1];
        // Items copied one after another into the store are one part.
        if (count > 1 && static_cast<uint8_t*>(last.iov_base) + last.iov_len == bytes) {
            last.iov_len += length;
            continue;
        }
        if (count == RequestParts::kMaxParts) {
            return false;
        }
        out->parts[count++] = iovec{bytes, length};
    }
    out->count = count;
    out->totalLength = header.totalLength;
    return true;
}

bool IpcMessage::buildRequestParts(RequestParts* /*out*/) {
    // No parts are offered unless a derived class overrides this, as DataMessage does.
    return false;
}

MessageBufferPtr IpcMessage::buildReply() {
    // The status uses the field that holds the sequence in a request; -2 travels as 0xFFFFFFFE and
    // parseReply casts it back.
    return build(MSG_REPLY, static_cast<uint32_t>(status), replyItems_);
}

MessageBufferPtr IpcMessage::buildRequest() {
    // Taken before build, which copies it into the header; parseReply later compares against it.
    correlationId_ = takeCorrelationId();
    return build(MSG_REQUEST, sequence, requestItems_);
}

void IpcMessage::onComplete() {}

bool IpcMessage::addRequestItem(const void* bytes, uint32_t length) {
    return requestItems_.append(bytes, length);
}

bool IpcMessage::addReplyItem(const void* bytes, uint32_t length) {
    return replyItems_.append(bytes, length);
}

void IpcMessage::setLocalName(const char* text) {
    assignName(&localName_, text);
}

void IpcMessage::setRemoteName(const char* text) {
    assignName(&remoteName_, text);
}

void IpcMessage::clearRequest() {
    // Cleared before requestBuffer_, so that no borrowed item outlives bytes it may point into.
    // The names and the correlation id are kept.
    requestItems_.clear();
    requestBuffer_.reset();
    sequence = 0;
    timeout = kDefaultRequestTimeoutMs;
}

void IpcMessage::clearReply() {
    replyItems_.clear();
    status = 0;
}

int IpcMessage::parseRequest(const void* buffer) {
    return parseRequest(buffer, availableFromHeader(buffer));
}

int IpcMessage::parseRequest(const void* buffer, size_t available) {
    return parseRequestFrom(buffer, available, false);
}

int IpcMessage::parseRequestInPlace(const void* buffer, size_t available) {
    return parseRequestFrom(buffer, available, true);
}

// Refuses an echo request, while parseReply does accept an echo reply. A refused buffer still
// empties the earlier request, as clearing comes before the checks.
int IpcMessage::parseRequestFrom(const void* buffer, size_t available, bool inPlace) {
    clearRequest();
    BufferLayout layout;
    if (!checkLayout(static_cast<const uint8_t*>(buffer), available, &layout) ||
        layout.header.kind != MSG_REQUEST) {
        return 0;
    }
    sequence = layout.header.sequenceOrStatus;
    correlationId_ = layout.header.correlationId;
    // The addressee is this side, so the names change places and buildReply goes back to the
    // sender. They are copied even when the items are not.
    setLocalName(layout.addresseeName);
    setRemoteName(layout.senderName);
    if (!appendItems(layout, &requestItems_,
                     inPlace ? ItemSource::kInPlace : ItemSource::kCopied)) {
        clearRequest();
        return 0;
    }
    return 1;
}

int IpcMessage::parseReply(const void* buffer) {
    return parseReply(buffer, availableFromHeader(buffer));
}

int IpcMessage::parseReply(const void* buffer, size_t available) {
    // Leaves correlationId_ alone: it must still be the id the request was built with, or the
    // reply is refused.
    clearReply();
    BufferLayout layout;
    if (!checkLayout(static_cast<const uint8_t*>(buffer), available, &layout) ||
        (layout.header.kind != MSG_REPLY && layout.header.kind != MSG_ECHO_REPLY) ||
        layout.header.correlationId != correlationId_) {
        return 0;
    }
    status = static_cast<int32_t>(layout.header.sequenceOrStatus);
    correlationId_ = layout.header.correlationId;
    setLocalName(layout.addresseeName);
    setRemoteName(layout.senderName);
    if (!appendItems(layout, &replyItems_, ItemSource::kCopied)) {
        clearReply();
        return 0;
    }
    return 1;
}

}  // namespace zv::ipc
