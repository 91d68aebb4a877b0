#include "messaging/buffer_memory.h"

#include <cstdlib>

#include "messaging/limits.h"

namespace zv::messaging {
namespace {

// The record in front of each buffer: a marker and the size. 16 bytes keep the
// buffer itself aligned as malloc aligns.
constexpr uint64_t kLiveMarker = 0x57a5'1bcf'93e0'c2d1ull;
constexpr size_t kRecordSize = 16;

struct Record {
    uint64_t marker;
    uint64_t size;
};
static_assert(sizeof(Record) == kRecordSize, "record must keep the buffer aligned");

Record* recordOf(const void* buffer) {
    return reinterpret_cast<Record*>(static_cast<uint8_t*>(const_cast<void*>(buffer)) -
                                     kRecordSize);
}

}  // namespace

uint8_t* allocateBuffer(size_t size) {
    if (size == 0 || size > kMaxBufferLength) {
        return nullptr;
    }
    void* block = std::malloc(kRecordSize + size);
    if (block == nullptr) {
        return nullptr;
    }
    auto* record = static_cast<Record*>(block);
    record->marker = kLiveMarker;
    record->size = size;
    return static_cast<uint8_t*>(block) + kRecordSize;
}

bool releaseBuffer(void* buffer) {
    if (buffer == nullptr) {
        return false;
    }
    Record* record = recordOf(buffer);
    if (record->marker != kLiveMarker) {
        return false;
    }
    record->marker = 0;
    std::free(record);
    return true;
}

size_t allocatedSize(const void* buffer) {
    if (buffer == nullptr) {
        return 0;
    }
    const Record* record = recordOf(buffer);
    return record->marker == kLiveMarker ? static_cast<size_t>(record->size) : 0;
}

}  // namespace zv::messaging
