#include "messaging/buffer_memory.h"

#include <atomic>
#include <cstdlib>

#include "messaging/limits.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZV_POOL_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_POOL_POISONS 1
#endif
#endif
#ifdef ZV_POOL_POISONS
#include <sanitizer/asan_interface.h>
#endif

namespace zv::messaging {
namespace {

// The record in front of each buffer: a marker, the size and the size class.
// 16 bytes keep the buffer itself aligned as malloc aligns.
constexpr uint64_t kLiveMarker = 0x57a5'1bcf'93e0'c2d1ull;
// A buffer kept in the pool: not live, so that a second release of it, or an
// enqueue of it, is refused rather than handing it out twice.
constexpr uint64_t kPooledMarker = 0x57a5'1bcf'93e0'c2d0ull;
constexpr size_t kRecordSize = 16;
constexpr uint32_t kUnpooled = UINT32_MAX;

struct Record {
    uint64_t marker;
    uint32_t size;
    uint32_t sizeClass;  // kUnpooled, or the class index
};
static_assert(sizeof(Record) == kRecordSize, "record must keep the buffer aligned");
static_assert(kMaxBufferLength <= UINT32_MAX, "a size must fit the record");
static_assert(kLargestPooledBuffer >= kInlineLimit, "every inline datagram fits a class");

constexpr size_t totalSlots() {
    size_t total = 0;
    for (size_t c = 0; c < kPoolClasses; ++c) {
        total += kPoolSlots[c];
    }
    return total;
}

// The kept buffers, class after class. A slot holds a record or nullptr.
std::atomic<Record*> slots[totalSlots()];

constexpr size_t firstSlot(size_t sizeClass) {
    size_t first = 0;
    for (size_t c = 0; c < sizeClass; ++c) {
        first += kPoolSlots[c];
    }
    return first;
}

constexpr size_t kFirstSlot[kPoolClasses] = {firstSlot(0), firstSlot(1), firstSlot(2), firstSlot(3),
                                             firstSlot(4), firstSlot(5), firstSlot(6)};
static_assert(kPoolClasses == 7, "kFirstSlot lists every class");

size_t capacityOf(uint32_t sizeClass) {
    return kSmallestPooledBuffer << sizeClass;
}

// The smallest class that holds size; kUnpooled above the largest.
uint32_t classFor(size_t size) {
    if (size > kLargestPooledBuffer) {
        return kUnpooled;
    }
    uint32_t sizeClass = 0;
    while (capacityOf(sizeClass) < size) {
        ++sizeClass;
    }
    return sizeClass;
}

uint8_t* dataOf(Record* record) {
    return reinterpret_cast<uint8_t*>(record) + kRecordSize;
}

Record* recordOf(const void* buffer) {
    return reinterpret_cast<Record*>(static_cast<uint8_t*>(const_cast<void*>(buffer)) -
                                     kRecordSize);
}

// Under AddressSanitizer a pooled buffer looks as an exact allocation would:
// only its stated size is addressable (a read past totalLength is reported,
// as it was before buffers had classes), and a kept buffer not at all (a use
// after release is reported).
void poison(Record* record) {
#ifdef ZV_POOL_POISONS
    ASAN_POISON_MEMORY_REGION(dataOf(record), capacityOf(record->sizeClass));
#else
    (void)record;
#endif
}

void unpoison(Record* record) {
#ifdef ZV_POOL_POISONS
    ASAN_UNPOISON_MEMORY_REGION(dataOf(record), capacityOf(record->sizeClass));
#else
    (void)record;
#endif
}

void exposeOnly(Record* record, size_t size) {
#ifdef ZV_POOL_POISONS
    if (record->sizeClass < kPoolClasses) {
        ASAN_UNPOISON_MEMORY_REGION(dataOf(record), size);
        ASAN_POISON_MEMORY_REGION(dataOf(record) + size, capacityOf(record->sizeClass) - size);
    }
#else
    (void)record;
    (void)size;
#endif
}

Record* takeKept(uint32_t sizeClass) {
    const size_t first = kFirstSlot[sizeClass];
    for (size_t i = first; i < first + kPoolSlots[sizeClass]; ++i) {
        if (slots[i].load(std::memory_order_relaxed) == nullptr) {
            continue;
        }
        // The exchange makes this thread the one owner of what was there.
        if (Record* record = slots[i].exchange(nullptr, std::memory_order_acquire)) {
            return record;
        }
    }
    return nullptr;
}

bool keep(Record* record) {
    const size_t first = kFirstSlot[record->sizeClass];
    for (size_t i = first; i < first + kPoolSlots[record->sizeClass]; ++i) {
        Record* empty = nullptr;
        if (slots[i].load(std::memory_order_relaxed) == nullptr &&
            slots[i].compare_exchange_strong(empty, record, std::memory_order_release,
                                             std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

}  // namespace

uint8_t* allocateBuffer(size_t size) {
    if (size == 0 || size > kMaxBufferLength) {
        return nullptr;
    }
    const uint32_t sizeClass = classFor(size);
    Record* record = nullptr;
    if (sizeClass != kUnpooled) {
        record = takeKept(sizeClass);
        if (record == nullptr) {
            record = static_cast<Record*>(std::malloc(kRecordSize + capacityOf(sizeClass)));
        }
    } else {
        record = static_cast<Record*>(std::malloc(kRecordSize + size));
    }
    if (record == nullptr) {
        return nullptr;
    }
    record->marker = kLiveMarker;
    record->size = static_cast<uint32_t>(size);
    record->sizeClass = sizeClass;
    exposeOnly(record, size);
    return dataOf(record);
}

bool releaseBuffer(void* buffer) {
    if (buffer == nullptr) {
        return false;
    }
    Record* record = recordOf(buffer);
    if (record->marker != kLiveMarker) {
        return false;
    }
    if (record->sizeClass != kUnpooled && record->sizeClass < kPoolClasses) {
        record->marker = kPooledMarker;
        poison(record);
        if (keep(record)) {
            return true;
        }
    }
    if (record->sizeClass < kPoolClasses) {
        unpoison(record);  // handed back to malloc whole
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

size_t bufferCapacity(const void* buffer) {
    if (buffer == nullptr) {
        return 0;
    }
    const Record* record = recordOf(buffer);
    if (record->marker != kLiveMarker) {
        return 0;
    }
    return record->sizeClass < kPoolClasses ? capacityOf(record->sizeClass)
                                            : static_cast<size_t>(record->size);
}

bool setBufferSize(void* buffer, size_t size) {
    if (size == 0 || size > bufferCapacity(buffer)) {
        return false;
    }
    Record* record = recordOf(buffer);
    record->size = static_cast<uint32_t>(size);
    exposeOnly(record, size);
    return true;
}

size_t keptBuffers(size_t sizeClass) {
    if (sizeClass >= kPoolClasses) {
        return 0;
    }
    size_t kept = 0;
    const size_t first = kFirstSlot[sizeClass];
    for (size_t i = first; i < first + kPoolSlots[sizeClass]; ++i) {
        kept += slots[i].load(std::memory_order_relaxed) != nullptr ? 1 : 0;
    }
    return kept;
}

}  // namespace zv::messaging
