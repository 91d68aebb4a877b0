// The frames that two routers exchange inside their TLS link.
//
// Every frame is a u32 little-endian length L (the bytes that follow it, at
// least 1), then a u8 type, then L - 1 bytes of payload:
//
//   1 HELLO    u16 version (1), u8 n, n bytes: the sending router's system
//              name. The first frame each way; nothing else is taken before it.
//   2 BUFFER   u8 a, a bytes: how the sending node spelt the receiving system
//              in its addressee (SYSTEM of SYSTEM::NODE), 1 to 255 bytes;
//              u8 b, b bytes: how the receiving node last spelt the sending
//              system when it wrote to this sender, 0 to 255 bytes (0: not
//              known); then one message buffer whose sender and addressee are
//              plain node names of the two systems.
//   3 PING     no payload; keeps an idle link known to be alive.
//   4 RETIRE   no payload; the last frame its sender sends on this link (two
//              links to one peer: the one both sides do not keep is retired
//              by both, and closed once each side has seen the other's
//              RETIRE, so that no frame in flight on it is lost).
//
// A reader takes nothing from a frame before its length is known to be
// within the limit and all its bytes are at hand; a frame over the limit is
// skipped unread and counted. A BUFFER payload is then checked whole: its two
// spellings, and the buffer against its own length fields (the messaging
// library's checkBuffer) with plain node names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace zv::zvipcd {

inline constexpr uint8_t kFrameHello = 1;
inline constexpr uint8_t kFrameBuffer = 2;
inline constexpr uint8_t kFramePing = 3;
inline constexpr uint8_t kFrameRetire = 4;
inline constexpr uint16_t kLinkVersion = 1;

// The length prefix and the type.
inline constexpr size_t kFrameHead = 5;
// A BUFFER frame's payload beyond its buffer, at most.
inline constexpr size_t kBufferFrameExtra = 2 + 255 + 255;

void appendHello(std::string_view system, std::vector<uint8_t>* out);
void appendPing(std::vector<uint8_t>* out);
void appendRetire(std::vector<uint8_t>* out);
// The buffer must already carry the plain names (name_rewrite.h builds it in
// place: pass its bytes here, or use beginBufferFrame/finishFrame).
void appendBufferFrame(std::string_view calledAs, std::string_view senderAs, const uint8_t* buffer,
                       size_t length, std::vector<uint8_t>* out);

// Writes a BUFFER frame's head and spellings; the caller appends the buffer
// and then calls finishFrame with the offset returned here.
size_t beginBufferFrame(std::string_view calledAs, std::string_view senderAs,
                        std::vector<uint8_t>* out);
void finishFrame(size_t frameStart, std::vector<uint8_t>* out);

enum class FrameFault {
    kNone,
    kShort,         // the payload ends inside a field
    kBadVersion,    // HELLO of another version
    kBadName,       // a spelling or system name that is not a usable name
    kBadBuffer,     // the buffer fails its own length fields
    kBadNodeNames,  // its sender or addressee is not a plain node name
    kUnknownType,
};

const char* frameFaultText(FrameFault fault);

struct Hello {
    uint16_t version = 0;
    std::string_view system;  // points into the payload
};

struct BufferFrame {
    std::string_view calledAs;  // points into the payload
    std::string_view senderAs;  // empty when not known
    const uint8_t* buffer = nullptr;
    size_t length = 0;
    std::string_view sender;  // plain node names, pointing into the buffer
    std::string_view addressee;
};

FrameFault parseHello(const uint8_t* payload, size_t length, Hello* hello);
FrameFault parseBufferFrame(const uint8_t* payload, size_t length, BufferFrame* frame);

// Cuts a byte stream into frames. Not thread-safe; one per link.
class FrameReader {
  public:
    // type, payload, payload length: valid only during the call.
    using FrameHandler = std::function<void(uint8_t, const uint8_t*, size_t)>;

    // maxPayload: the largest payload taken; longer frames are skipped.
    explicit FrameReader(size_t maxPayload) : maxPayload_(maxPayload) {}

    // Takes the next bytes of the stream; calls handler for every frame
    // completed by them, in order.
    void feed(const uint8_t* data, size_t length, const FrameHandler& handler);

    // Frames skipped for their length (over the limit, or 0).
    uint64_t oversized() const { return oversized_; }
    uint64_t empty() const { return empty_; }

  private:
    const size_t maxPayload_;
    std::vector<uint8_t> pending_;  // a partial head or frame
    uint64_t skipping_ = 0;         // bytes of an oversized frame still to pass over
    uint64_t oversized_ = 0;
    uint64_t empty_ = 0;
};

}  // namespace zv::zvipcd
