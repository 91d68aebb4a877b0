// Fuzzes a node's receiving of datagrams into pooled buffers: whatever the
// lengths, each datagram comes out whole, byte for byte, as a buffer whose
// allocatedSize is its length and whose capacity holds it, and the receive
// parse behind it (memory-file frame, buffer check) reads nothing outside.
// The input is a series of datagrams: two bytes of a length scale, then bytes
// that are repeated to that length, so that the ends of the head (4 KiB), of
// half the body (64 KiB), of the body (128 KiB) and of an inline datagram are
// all reached.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "messaging/buffer_check.h"
#include "messaging/limits.h"
#include "messaging/node_socket.h"
#include "messaging/receive_buffers.h"
#include "tests/messaging/datagram_pair.h"

using namespace zv::messaging;

namespace {

// The pair every input is sent through; the fuzzer cannot run without it.
struct Pair : DatagramPair {
    Pair() {
        if (!receiver.valid()) {
            std::abort();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Pair pair;
    static ReceiveBuffers buffers;  // kept across inputs, as a node keeps it
    size_t at = 0;
    for (int datagram = 0; datagram < 4 && size - at >= 3; ++datagram) {
        const size_t scale = (size_t{data[at]} << 8 | data[at + 1]) % 9;
        const size_t chunk = 1 + data[at + 2] % 64;
        at += 3;
        const size_t available = std::min(chunk, size - at);
        if (available == 0) {
            break;
        }
        // Short, or just past 32 bytes below 2 KiB, 4 KiB, ... 256 KiB.
        const size_t base = scale == 0 ? 0 : (size_t{1} << (10 + scale)) - 32;
        const size_t length =
            std::min(base + available * (1 + data[at] % 4), size_t{kInlineLimit} + 1);
        std::vector<uint8_t> sent(length);
        for (size_t i = 0; i < length; ++i) {
            sent[i] = static_cast<uint8_t>(data[at + i % available] + i / available);
        }
        at += available;
        const ssize_t written = ::send(pair.sender.get(), sent.data(), sent.size(), 0);
        if (written < 0) {
            continue;  // this machine's buffers are too small for it
        }
        Incoming incoming;
        if (buffers.receive(pair.receiver.get(), &incoming) != ReceiveStatus::kReceived ||
            incoming.length != length) {
            std::abort();
        }
        if (incoming.truncated != (length > kInlineLimit)) {
            std::abort();
        }
        if (incoming.truncated) {
            if (buffers.data() != nullptr) {
                std::abort();
            }
            continue;
        }
        const uint8_t* bytes = buffers.data();
        if (bytes == nullptr || std::memcmp(bytes, sent.data(), length) != 0) {
            std::abort();
        }
        // The parse a node makes of it reads only these bytes.
        uint64_t fileLength = 0;
        (void)parseMemoryFrame(bytes, length, &fileLength);
        BufferNames names;
        (void)checkBuffer(bytes, length, &names);
        // Every other datagram is dropped, as a forged one is.
        if ((data[at - 1] & 1) != 0) {
            continue;
        }
        OwnedBuffer taken = buffers.take(length);
        if (!taken || taken.get() != bytes || allocatedSize(taken.get()) != length ||
            bufferCapacity(taken.get()) < length ||
            std::memcmp(taken.get(), sent.data(), length) != 0) {
            std::abort();
        }
    }
    return 0;
}
