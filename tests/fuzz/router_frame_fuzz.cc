// The router's link input: a byte stream cut into frames at their length
// fields, each frame parsed, and every buffer that passes rebuilt with the
// names a router gives it, which must again pass the buffer check and keep
// its items.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/buffer_check.h"
#include "messaging/zvipcd/frame.h"
#include "messaging/zvipcd/name_rewrite.h"

namespace {

using namespace zv::zvipcd;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void onFrame(uint8_t type, const uint8_t* payload, size_t length) {
    if (type == kFrameHello) {
        Hello hello;
        if (parseHello(payload, length, &hello) == FrameFault::kNone) {
            check(!hello.system.empty());
        }
        return;
    }
    if (type != kFrameBuffer) {
        return;
    }
    BufferFrame frame;
    if (parseBufferFrame(payload, length, &frame) != FrameFault::kNone) {
        return;
    }
    check(frame.buffer + frame.length == payload + length);
    std::vector<uint8_t> renamed;
    const std::string sender = std::string(frame.calledAs) + "::" + std::string(frame.sender);
    if (!appendRenamed(frame.buffer, frame.length, sender, frame.addressee, 1 << 20, &renamed)) {
        return;
    }
    zv::messaging::BufferNames names;
    check(zv::messaging::checkBuffer(renamed.data(), renamed.size(), &names) ==
          zv::messaging::BufferFault::kNone);
    check(names.sender == sender && names.addressee == frame.addressee);
    // Same header fields a reader takes, same item bytes.
    check(std::memcmp(renamed.data() + 16, frame.buffer + 16, 8) == 0);
    check(std::memcmp(renamed.data() + 28, frame.buffer + 28, 4) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte chooses how the stream is cut, so that frames split
    // across reads are exercised too.
    const size_t piece = 1 + data[0] % 64;
    FrameReader reader(1 << 16);
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = at + piece <= size ? piece : size - at;
        reader.feed(data + at, n, onFrame);
    }
    return 0;
}
