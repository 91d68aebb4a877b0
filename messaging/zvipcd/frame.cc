/*
 * Builds outgoing link frames by appending them to a caller's byte vector, and cuts incoming bytes
 * back into frames and checks their payloads. Writers reserve the head, append the fields, then
 * fill in the length once the size is known. On the way in, FrameReader::feed hands type and
 * payload to a handler, and parseHello and parseBufferFrame take such a payload. Parsed results
 * are views into that payload, so they must not outlive it. FrameReader keeps partial frames and
 * skip progress between calls, so the stream's bytes must be fed in order.
 */
#include "messaging/zvipcd/frame.h"

#include <algorithm>
#include <string>

#include "messaging/buffer_check.h"
#include "messaging/little_endian.h"
#include "messaging/node_name.h"
#include "messaging/settings.h"

namespace zv::zvipcd {
namespace {

using messaging::readU16Le;
using messaging::readU32Le;
using messaging::writeU16Le;
using messaging::writeU32Le;

constexpr size_t kKeptCapacity = 256 * 1024;

// Returns an offset rather than a pointer, because later appends may reallocate the vector. The
// four length bytes stay zero until finishFrame fills them in.
size_t beginFrame(uint8_t type, std::vector<uint8_t>* out) {
    const size_t start = out->size();
    out->resize(start + kFrameHead);
    (*out)[start + 4] = type;
    return start;
}

void appendName(std::string_view name, std::vector<uint8_t>* out) {
    out->push_back(static_cast<uint8_t>(name.size()));
    out->insert(out->end(), name.begin(), name.end());
}

// A length-prefixed name at *at; advances *at.
bool takeName(const uint8_t* payload, size_t length, size_t* at, std::string_view* name) {
    // Must come before the subtraction below, which would wrap if *at had reached length.
    if (*at >= length) {
        return false;
    }
    const size_t size = payload[*at];
    // With length 4 and *at 2, one byte remains after the prefix: a size of 1 passes and moves *at
    // to 4, a size of 2 fails.
    if (size > length - *at - 1) {
        return false;
    }
    *name = std::string_view(reinterpret_cast<const char*>(payload + *at + 1), size);
    *at += 1 + size;
    return true;
}

bool usable(std::string_view name) {
    return messaging::isUsableSystemName(std::string(name));
}

}  // namespace

// The length counts the type byte but not its own four bytes: a PING takes 5 bytes and gets length
// 1. Measuring from frameStart lets several frames share one vector, but this one must still be
// the last in it.
void finishFrame(size_t frameStart, std::vector<uint8_t>* out) {
    writeU32Le(out->data() + frameStart, static_cast<uint32_t>(out->size() - frameStart - 4));
}

void appendHello(std::string_view system, std::vector<uint8_t>* out) {
    const size_t start = beginFrame(kFrameHello, out);
    uint8_t version[2];
    writeU16Le(version, kLinkVersion);
    out->insert(out->end(), version, version + 2);
    appendName(system, out);
    finishFrame(start, out);
}

void appendPing(std::vector<uint8_t>* out) {
    finishFrame(beginFrame(kFramePing, out), out);
}

void appendRetire(std::vector<uint8_t>* out) {
    finishFrame(beginFrame(kFrameRetire, out), out);
}

size_t beginBufferFrame(std::string_view calledAs, std::string_view senderAs,
                        std::vector<uint8_t>* out) {
    const size_t start = beginFrame(kFrameBuffer, out);
    appendName(calledAs, out);
    appendName(senderAs, out);
    return start;
}

void appendBufferFrame(std::string_view calledAs, std::string_view senderAs, const uint8_t* buffer,
                       size_t length, std::vector<uint8_t>* out) {
    const size_t start = beginBufferFrame(calledAs, senderAs, out);
    out->insert(out->end(), buffer, buffer + length);
    finishFrame(start, out);
}

const char* frameFaultText(FrameFault fault) {
    switch (fault) {
        case FrameFault::kNone:
            return "well-formed";
        case FrameFault::kShort:
            return "payload ends inside a field";
        case FrameFault::kBadVersion:
            return "another link version";
        case FrameFault::kBadName:
            return "not a usable system name";
        case FrameFault::kBadBuffer:
            return "buffer fails its length fields";
        case FrameFault::kBadNodeNames:
            return "buffer names are not plain node names";
        case FrameFault::kUnknownType:
            return "unknown frame type";
    }
    return "unknown fault";
}

FrameFault parseHello(const uint8_t* payload, size_t length, Hello* hello) {
    if (length < 2) {
        return FrameFault::kShort;
    }
    const uint16_t version = readU16Le(payload);
    size_t at = 2;
    std::string_view system;
    // The name must end exactly at the payload's end, so trailing bytes are reported as kShort
    // too.
    if (!takeName(payload, length, &at, &system) || at != length) {
        return FrameFault::kShort;
    }
    if (version != kLinkVersion) {
        return FrameFault::kBadVersion;
    }
    if (!usable(system)) {
        return FrameFault::kBadName;
    }
    hello->version = version;
    hello->system = system;
    return FrameFault::kNone;
}

FrameFault parseBufferFrame(const uint8_t* payload, size_t length, BufferFrame* frame) {
    size_t at = 0;
    std::string_view calledAs;
    std::string_view senderAs;
    if (!takeName(payload, length, &at, &calledAs) || !takeName(payload, length, &at, &senderAs)) {
        return FrameFault::kShort;
    }
    // An empty senderAs is legal and means the spelling is not known, so only a non-empty one is
    // tested.
    if (!usable(calledAs) || (!senderAs.empty() && !usable(senderAs))) {
        return FrameFault::kBadName;
    }
    messaging::BufferNames names;
    if (messaging::checkBuffer(payload + at, length - at, &names) !=
        messaging::BufferFault::kNone) {
        return FrameFault::kBadBuffer;
    }
    // The names are filled in by checkBuffer, so they are read only after it has succeeded.
    if (!messaging::isValidLocalNodeName(names.sender) ||
        !messaging::isValidLocalNodeName(names.addressee)) {
        return FrameFault::kBadNodeNames;
    }
    // The output is written only after every check has passed; on a fault the caller's struct is
    // left unchanged.
    frame->calledAs = calledAs;
    frame->senderAs = senderAs;
    frame->buffer = payload + at;
    frame->length = length - at;
    frame->sender = names.sender;
    frame->addressee = names.addressee;
    return FrameFault::kNone;
}

void FrameReader::feed(const uint8_t* data, size_t length, const FrameHandler& handler) {
    while (length > 0) {
        if (skipping_ > 0) {
            const size_t step = static_cast<size_t>(std::min<uint64_t>(skipping_, length));
            skipping_ -= step;
            data += step;
            length -= step;
            continue;
        }
        // A whole frame at hand with nothing pending: handled in place.
        if (pending_.empty() && length >= 4) {
            const uint32_t frameLength = readU32Le(data);
            // The test for at least 1 comes first because frameLength - 1 would wrap at zero.
            // Empty, oversized and incomplete frames fall through to the pending_ path.
            if (frameLength >= 1 && frameLength - 1 <= maxPayload_ && length - 4 >= frameLength) {
                handler(data[4], data + kFrameHead, frameLength - 1);
                data += 4 + static_cast<size_t>(frameLength);
                length -= 4 + static_cast<size_t>(frameLength);
                continue;
            }
        }
        // A head may be split across calls, so its bytes gather here until the length can be read.
        if (pending_.size() < 4) {
            const size_t step = std::min(length, 4 - pending_.size());
            pending_.insert(pending_.end(), data, data + step);
            data += step;
            length -= step;
            if (pending_.size() < 4) {
                return;
            }
        }
        const uint32_t frameLength = readU32Le(pending_.data());
        // Only the four length bytes are dropped, so the next byte starts a new frame.
        if (frameLength == 0) {
            ++empty_;
            pending_.clear();
            continue;
        }
        if (frameLength - 1 > maxPayload_) {
            ++oversized_;
            // The prefix is already consumed, so type and payload remain: with a limit of 100, a
            // length of 102 means 101 payload bytes, and 102 bytes are skipped, over several calls
            // if need be.
            skipping_ = frameLength;
            pending_.clear();
            continue;
        }
        const size_t whole = 4 + static_cast<size_t>(frameLength);
        // Takes no more than this frame still lacks; bytes after it go round the loop again. For
        // length 3 the whole is 7: if 6 bytes came first, one more is taken now.
        const size_t step = std::min(length, whole - pending_.size());
        pending_.insert(pending_.end(), data, data + step);
        data += step;
        length -= step;
        if (pending_.size() == whole) {
            // The payload points into pending_, so it is cleared only after the handler returns.
            handler(pending_[4], pending_.data() + kFrameHead, frameLength - 1);
            pending_.clear();
            if (pending_.capacity() > kKeptCapacity) {
                // clear() keeps the capacity; swapping with an empty temporary releases it.
                std::vector<uint8_t>().swap(pending_);  // a large frame's room is not kept
            }
        }
    }
}

}  // namespace zv::zvipcd
