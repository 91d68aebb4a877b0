#include "tests/messaging/node_recorder.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/message_queue.h"

namespace zv::messaging::test {
namespace {

thread_local int pumpDepth = 0;

}  // namespace

int32_t recordingCallback(void* context, void* buffer, uint32_t number) {
    auto* recorder = static_cast<Recorder*>(context);
    if (platform::currentThreadId() != recorder->owner) {
        ++recorder->wrongThread;
    }
    if (pumpDepth == 0) {
        ++recorder->outsideDispatch;
    }
    if (buffer == nullptr) {
        recorder->ticks.push_back(number);
        if (recorder->afterTick) {
            recorder->afterTick(*recorder);
        }
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    BufferLayout layout;
    if (readBuffer(bytes, getU32(bytes, field::kTotalLength), &layout)) {
        recorder->buffers.push_back(std::move(layout));
    } else {
        ++recorder->unreadable;
    }
    FreeMessage(buffer);
    if (recorder->afterBuffer) {
        recorder->afterBuffer(*recorder);
    }
    return 0;
}

bool pumpUntil(const std::function<bool()>& done, uint32_t limitMs) {
    // Measured on its own clock: tests may substitute the library's tick source.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    ++pumpDepth;
    bool met = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            met = false;
            break;
        }
        platform::Message message;
        const int got = platform::getMessageFor(&message, 100);
        if (got == 1) {
            platform::dispatchMessage(message);
        } else if (got < 0) {
            met = false;
            break;
        }
    }
    --pumpDepth;
    return met;
}

std::string unique(const std::string& base) {
    return base + "." + std::to_string(::getpid());
}

void* libraryBuffer(const std::vector<uint8_t>& bytes) {
    void* buffer = AllocateMessage(static_cast<uint32_t>(bytes.size()));
    if (buffer != nullptr) {
        std::memcpy(buffer, bytes.data(), bytes.size());
    }
    return buffer;
}

int32_t sendNumbered(const std::string& from, const std::string& to, uint32_t number, size_t size,
                     uint16_t kind) {
    BufferLayout layout;
    layout.kind = kind;
    layout.sender = from;
    layout.addressee = to;
    layout.sequenceOrStatus = number;
    layout.items.push_back(numberedItem(number, size));
    void* buffer = libraryBuffer(makeBuffer(layout));
    const int32_t accepted = EnqueueMessage(buffer);
    if (accepted == 0) {
        FreeMessage(buffer);
    }
    return accepted;
}

int32_t sendLent(const std::vector<uint8_t>& bytes, const std::vector<size_t>& cuts) {
    std::vector<uint8_t> lent(bytes);
    std::vector<iovec> parts;
    size_t at = 0;
    for (const size_t cut : cuts) {
        parts.push_back(iovec{lent.data() + at, cut - at});
        at = cut;
    }
    parts.push_back(iovec{lent.data() + at, lent.size() - at});
    const int32_t accepted = EnqueueLentMessage(parts.data(), static_cast<uint32_t>(parts.size()));
    std::fill(lent.begin(), lent.end(), uint8_t{0xee});
    return accepted;
}

int32_t sendNumberedLent(const std::string& from, const std::string& to, uint32_t number,
                         size_t size) {
    BufferLayout layout;
    layout.sender = from;
    layout.addressee = to;
    layout.sequenceOrStatus = number;
    layout.items.push_back(numberedItem(number, size));
    const std::vector<uint8_t> bytes = makeBuffer(layout);
    return sendLent(bytes, {bytes.size() - size});
}

}  // namespace zv::messaging::test
