// IpcMessage: a request and its reply while they are worked on. It holds a
// sequence number, a status, the request items, the reply items, the names of
// the two service nodes, a correlation id and a timeout, and it is flattened
// into a MessageBuffer (message_buffer.h) to travel and read back from one.
//
// Ownership: the message owns copies of its names and items, except after
// parseRequestInPlace, whose request items point into the parsed buffer. A
// buffer returned by a builder belongs to the caller. The other parsers only
// read the buffer and keep no pointer into it.
//
// Thread-safety: none of its own. The users that share a message between
// threads (the service node and the send path) serialise access to it. The
// correlation id counter used by buildRequest is safe from any thread.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ipc/buffer_allocation.h"
#include "ipc/item_list.h"

namespace zv::ipc {

inline constexpr uint32_t kDefaultRequestTimeoutMs = 15000;

class ServiceNode;
struct BufferHeader;

// A request laid out for a lent send (EnqueueLentMessage): the head (header,
// both names and the length table) written into `head`, then the item bytes
// where the message keeps them, adjacent items in one part. The bytes of
// parts[0, count) in order are exactly the buffer buildRequest would give
// (with this build's correlation id). parts[0] points into `head`, the others
// into the message's request items: they stay valid while this object is
// neither moved nor destroyed and the request items are neither appended to
// nor cleared, and the message lives.
struct RequestParts {
    // Room for the head of a full batch (32 items) with two long names.
    static constexpr size_t kHeadRoom = 1024;
    static constexpr size_t kMaxParts = 16;  // the messaging library's limit

    uint8_t head[kHeadRoom];
    iovec parts[kMaxParts];
    uint32_t count = 0;
    uint32_t totalLength = 0;
};

class IpcMessage {
  public:
    // sequence from the argument, status 0, both item lists empty with room
    // for 32, both names none, correlationId 0, timeout 15000 ms.
    explicit IpcMessage(uint32_t sequence);
    IpcMessage(const IpcMessage&) = delete;
    IpcMessage& operator=(const IpcMessage&) = delete;

    // Virtual operations, in this order.
    virtual ~IpcMessage();
    // A new MSG_REPLY buffer: this end's localName first, remoteName second,
    // `status` and the reply items; correlationId as it stands (the one the
    // request brought). nullptr when the library has no buffer or the message
    // does not fit the format (names or length table past offset 65535, more
    // than 65535 items, or more than 4 GiB in all); the message is unchanged.
    virtual MessageBufferPtr buildReply();
    // A new MSG_REQUEST buffer with a fresh correlation id (also on a second
    // build of the same message, and also when nullptr comes back), `sequence`
    // and the request items. nullptr as for buildReply.
    virtual MessageBufferPtr buildRequest();
    // The request as parts for a lent send, with a fresh correlation id, or
    // false when this message is not sent that way: then buildRequest is
    // used. Here: false. A class that sends its requests lent must not change
    // the request items from onComplete: the completion may run while the
    // send still reads them (the node's delete of an owned message waits for
    // the send, see service_node.h).
    virtual bool buildRequestParts(RequestParts* out);
    // Called once by the service node when the request has completed: with the
    // reply parsed into the message, or with status STATUS_NOT_SENT or
    // STATUS_TIMED_OUT. Does nothing here. Runs with no node lock held.
    virtual void onComplete();

    // Items ---------------------------------------------------------------------
    // Copy `length` bytes (0 allowed; bytes may then be null) and append them.
    // False, with the list unchanged, when memory runs out.
    bool addRequestItem(const void* bytes, uint32_t length);
    bool addReplyItem(const void* bytes, uint32_t length);
    uint32_t requestCount() const { return requestItems_.count(); }
    uint32_t replyCount() const { return replyItems_.count(); }
    // An index at or beyond the count gives nullptr and 0.
    const uint8_t* requestItemData(uint32_t index) const { return requestItems_.data(index); }
    uint32_t requestItemLength(uint32_t index) const { return requestItems_.length(index); }
    const uint8_t* replyItemData(uint32_t index) const { return replyItems_.data(index); }
    uint32_t replyItemLength(uint32_t index) const { return replyItems_.length(index); }
    const ItemList& requestItems() const { return requestItems_; }
    const ItemList& replyItems() const { return replyItems_; }
    // The received buffer that the request items point into after
    // parseRequestInPlace, when the node leaves it with the message (it is
    // released with the request side). A handler that takes it keeps the
    // items readable for as long as it holds the buffer.
    void keepRequestBuffer(MessageBufferPtr buffer) { requestBuffer_ = std::move(buffer); }
    MessageBufferPtr takeRequestBuffer() { return std::move(requestBuffer_); }

    // Room for `bytes` more bytes of request items, so that the appends up to
    // them do not allocate (a batch reserves its window). False when memory
    // runs out; the items are unchanged.
    bool reserveRequestBytes(size_t bytes) { return requestItems_.reserveBytes(bytes); }

    // Names ---------------------------------------------------------------------
    // Replace the held copy with a copy of text, or with none for nullptr.
    // None and the empty text are different states.
    void setLocalName(const char* text);
    void setRemoteName(const char* text);
    // The held text, or nullptr for none. Valid until the name is next set.
    const char* localName() const { return localName_ ? localName_->c_str() : nullptr; }
    const char* remoteName() const { return remoteName_ ? remoteName_->c_str() : nullptr; }

    uint32_t correlationId() const { return correlationId_; }

    // Clearing --------------------------------------------------------------------
    // Drops the request items (room 32 again) and a kept request buffer,
    // sequence 0, timeout 15000.
    // Names, status, correlationId and the reply items stay.
    void clearRequest();
    // Drops the reply items (room 32 again), status 0. Names, sequence,
    // correlationId and the request items stay.
    void clearReply();

    // Parsing -------------------------------------------------------------------
    // Fill the message from a received buffer. 1 on success, 0 when the buffer
    // is not acceptable. The one-argument forms take the buffer to hold
    // exactly its stated totalLength bytes (as the messaging library
    // guarantees for what it delivers); the two-argument forms read nothing
    // beyond `available` bytes, whatever the buffer claims.
    //
    // parseRequest: clears the request side; 0 unless the kind is MSG_REQUEST
    // and the layout checks pass (checkLayout); then sequence and
    // correlationId from the buffer, localName from the second name,
    // remoteName from the first, and every item into the request list.
    int parseRequest(const void* buffer);
    int parseRequest(const void* buffer, size_t available);
    // parseRequest(buffer, available) without copying the items: the request
    // items point into the buffer (names are copied). The caller keeps the
    // buffer alive and unchanged until the request side is next cleared or
    // parsed, or the message is gone. Saves a copy of every received byte.
    int parseRequestInPlace(const void* buffer, size_t available);
    // parseReply: clears the reply side; 0 unless the kind is MSG_REPLY or
    // MSG_ECHO_REPLY, the correlationId equals this message's and the layout
    // checks pass; then status, the names as in parseRequest and every item
    // into the reply list.
    int parseReply(const void* buffer);
    int parseReply(const void* buffer, size_t available);

    // Read and written directly by the users of the class.
    uint32_t sequence;
    int32_t status = 0;
    uint32_t timeout = kDefaultRequestTimeoutMs;

  protected:
    // The common builder: kind, the number for sequenceOrStatus and the items
    // to write.
    MessageBufferPtr build(uint16_t kind, uint32_t sequenceOrStatus, const ItemList& items) const;
    // The request side as parts with a fresh correlation id (also when false
    // comes back): false when the message does not fit the format (as for
    // buildRequest), its head not kHeadRoom, or its items not kMaxParts - 1
    // parts.
    bool buildRequestPartsOf(uint16_t kind, RequestParts* out);

  private:
    friend class ServiceNode;

    // The header of a buffer of `kind` with these items, or false when it
    // cannot be written faithfully (16-bit offsets, 32-bit total).
    bool planBuffer(uint16_t kind, uint32_t sequenceOrStatus, const ItemList& items,
                    BufferHeader* header) const;
    // Header, both names and the length table: header.itemDataOffset bytes.
    void writeHead(const BufferHeader& header, const ItemList& items, uint8_t* bytes) const;
    // The request parser; inPlace: the items point into the buffer.
    int parseRequestFrom(const void* buffer, size_t available, bool inPlace);

    ItemList requestItems_;
    ItemList replyItems_;
    MessageBufferPtr requestBuffer_;  // declared after the items: released before them
    std::optional<std::string> localName_;
    std::optional<std::string> remoteName_;
    uint32_t correlationId_ = 0;
    // The node's lent send of this message (service_node_requests.cc): 0
    // none, 1 a send reads the request items, 2 the same and the node has
    // dropped the owned message meanwhile: the send deletes it at its end.
    std::atomic<uint8_t> lending_{0};
};

}  // namespace zv::ipc
