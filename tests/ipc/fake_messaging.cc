// The fake messaging library (see fake_messaging.h). Built three times:
// FAKE_WITHOUT_DELETE leaves out DeleteSvcNode, FAKE_WITHOUT_OPTIONAL every
// entry point that the binding does not require, FAKE_WITHOUT_LENT the lent
// send.
#include "tests/ipc/fake_messaging.h"

#include <dlfcn.h>

#include <cstring>

#include "platform/module.h"

// Gives a function its plain C name and makes it visible whatever the build's default, so that it
// can be looked up by name.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Created on first use, so the block is ready even when noteErrorModeAtLoad asks for it while the
// library is still being loaded.
FakeMessagingState& state() {
    static FakeMessagingState instance;
    return instance;
}

// Takes the mutex, which is not recursive, so the caller must not hold it. CreateSvcNode and
// GetGlobalTimeout therefore record first and lock afterwards.
void record(std::string call) {
    std::lock_guard<std::mutex> hold(state().mutex);
    state().calls.push_back(std::move(call));
}

// Runs inside the dlopen that loads this library, and so sees the error mode that the loading code
// has set for that time.
__attribute__((constructor)) void noteErrorModeAtLoad() {
    state().errorModeAtLoad = zv::platform::errorMode();
}

uint32_t totalLengthOf(const void* buffer);

// The real library's allocator, found in the process rather than linked: a
// link would make the real entry points part of this library's dependency
// tree, where a look-up of a name that this build leaves out would find them.
void* realAllocate(uint32_t size) {
    using Allocate = void* (*)(uint32_t);
    // Looked up once and kept, null included, so the real library has to be in the process before
    // the first allocation.
    static const auto allocate =
        reinterpret_cast<Allocate>(dlsym(RTLD_DEFAULT, "Queue32AllocateBuffer"));
    return allocate != nullptr ? allocate(size) : nullptr;
}

void realRelease(void* buffer) {
    using Release = void (*)(void*);
    static const auto release =
        reinterpret_cast<Release>(dlsym(RTLD_DEFAULT, "Queue32ReleaseBuffer"));
    if (release != nullptr) {
        release(buffer);
    }
}

// Shared by EnqueueMessage and EnqueueMessage2. A result other than 0 means that the buffer was
// taken: it is copied and released here, and the caller must not touch it again. On 0 it stays the
// caller's.
int32_t enqueue(void* buffer) {
    std::function<int32_t(const uint8_t*)> hook;
    {
        std::lock_guard<std::mutex> hold(state().mutex);
        ++state().enqueueCalls;
        // Copied so that it can run without the mutex: a hook may call functions of this library
        // that lock it.
        hook = state().enqueueHook;
    }
    const int32_t accepted = hook ? hook(static_cast<const uint8_t*>(buffer)) : 1;
    if (accepted != 0) {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        // Copied before the release, with the length taken from the buffer's first four bytes,
        // which must therefore be its real size.
        std::vector<uint8_t> copy(bytes, bytes + totalLengthOf(buffer));
        {
            std::lock_guard<std::mutex> hold(state().mutex);
            state().sent.push_back(std::move(copy));
        }
        realRelease(buffer);
    }
    return accepted;
}

uint32_t totalLengthOf(const void* buffer) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    // Little-endian and byte by byte, so neither the alignment nor the host's byte order matters:
    // 37 00 00 00 gives 0x37, that is 55.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// The block lives in this library's own storage, so the pointer is valid only while the library
// stays loaded.
FAKE_EXPORT FakeMessagingState* FakeMessagingControl() {
    return &state();
}

FAKE_EXPORT int32_t InitApplication(void) {
    record("InitApplication");
    return 1;
}

FAKE_EXPORT int32_t TermApplication(void) {
    record("TermApplication");
    return 1;
}

FAKE_EXPORT void* AllocateMessage(uint32_t totalSize) {
    {
        std::lock_guard<std::mutex> hold(state().mutex);
        if (state().failAllocate) {
            return nullptr;
        }
    }
    return realAllocate(totalSize);
}

FAKE_EXPORT int32_t FreeMessage(void* buffer) {
    {
        std::lock_guard<std::mutex> hold(state().mutex);
        ++state().freeMessageCalls;
    }
    realRelease(buffer);
    return 1;
}

FAKE_EXPORT int32_t EnqueueMessage(void* buffer) {
    return enqueue(buffer);
}

FAKE_EXPORT int32_t SvcNodeExists(const char* name) {
    std::lock_guard<std::mutex> hold(state().mutex);
    return name != nullptr && state().existingNames.count(name) != 0 ? 1 : 0;
}

FAKE_EXPORT uintptr_t CreateSvcNode(const char* name, void* context, WzvNodeCallback callback) {
    // Recorded before the refusal below, so a refused creation shows in the calls too.
    record(std::string("CreateSvcNode(") + name + ")");
    std::lock_guard<std::mutex> hold(state().mutex);
    if (state().refuseCreate) {
        return 0;
    }
    // Handles count from 1, since 0 means refusal: with no nodes yet, 0 + 1 gives 1. DeleteSvcNode
    // does not remove a node from the list, so no handle comes back until reset() empties it.
    FakeNode node{name, context, callback, state().nodes.size() + 1};
    state().nodes.push_back(node);
    return node.handle;
}

#ifndef FAKE_WITHOUT_DELETE
FAKE_EXPORT int32_t DeleteSvcNode(const char* name) {
    record(std::string("DeleteSvcNode(") + name + ")");
    return 1;
}
#endif

#ifndef FAKE_WITHOUT_OPTIONAL
FAKE_EXPORT uint32_t GetGlobalTimeout(const char* addresseeName, uint32_t timeoutMs) {
    record(std::string("GetGlobalTimeout(") + addresseeName + "," + std::to_string(timeoutMs) +
           ")");
    std::lock_guard<std::mutex> hold(state().mutex);
    // The caller's timeout comes back unchanged unless a test has set globalTimeout; a value of 0
    // counts as set.
    return state().globalTimeout.value_or(timeoutMs);
}

FAKE_EXPORT int32_t SetGlobalTimeout(uint32_t) {
    return 1;
}

FAKE_EXPORT int32_t SetLocalSysName(const char*) {
    return 1;
}

FAKE_EXPORT int32_t LocalSysName(char* buffer, uint32_t size) {
    // Five bytes hold the four letters and the final zero. A smaller buffer is left untouched, and
    // the result 4 does not count the zero.
    if (buffer == nullptr || size < 5) {
        return 0;
    }
    std::memcpy(buffer, "FAKE", 5);
    return 4;
}

FAKE_EXPORT int32_t EnqueueMessage2(void* buffer, uint32_t) {
    return enqueue(buffer);
}

#ifndef FAKE_WITHOUT_LENT
// Unlike enqueue(), this releases nothing: the parts stay the caller's whatever the result.
FAKE_EXPORT int32_t EnqueueLentMessage(const struct iovec* parts, uint32_t partCount) {
    std::function<int32_t(const uint8_t*)> hook;
    {
        std::lock_guard<std::mutex> hold(state().mutex);
        // Counted before the checks, so that a refused call shows in both counters.
        ++state().enqueueCalls;
        ++state().lentCalls;
        hook = state().enqueueHook;
    }
    if (parts == nullptr || partCount == 0 || partCount > WZVIPC_MAX_LENT_PARTS) {
        return 0;
    }
    const auto joined = [&] {
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < partCount; ++i) {
            const auto* at = static_cast<const uint8_t*>(parts[i].iov_base);
            bytes.insert(bytes.end(), at, at + parts[i].iov_len);
        }
        return bytes;
    };
    const std::vector<uint8_t> before = joined();
    // The joined parts must form one message whose length field equals their sum: parts of 32 and
    // 23 bytes need 55 in the first four bytes. The size is checked first because totalLengthOf
    // reads four bytes.
    if (before.size() < 4 || totalLengthOf(before.data()) != before.size()) {
        return 0;
    }
    const int32_t accepted = hook ? hook(before.data()) : 1;
    if (accepted != 0) {
        std::vector<uint8_t> after = joined();
        std::lock_guard<std::mutex> hold(state().mutex);
        state().sent.push_back(std::move(after));
    }
    return accepted;
}
#endif

FAKE_EXPORT int32_t Queue32LocalMACAddr(uint8_t*) {
    return 0;
}

FAKE_EXPORT int32_t ZVLocalUniqueID(char*, uint32_t) {
    return 0;
}

FAKE_EXPORT int32_t ZVUseInputDesktop(int32_t useInputDesktop) {
    record("ZVUseInputDesktop(" + std::to_string(useInputDesktop) + ")");
    return 1;
}

FAKE_EXPORT uint32_t Queue32SetFeatureFlags(uint32_t flags) {
    std::lock_guard<std::mutex> hold(state().mutex);
    const uint32_t old = state().featureFlags;
    state().featureFlags = flags;
    // Gives back the flags from before the call, read and replaced under one lock.
    return old;
}

FAKE_EXPORT uint32_t Queue32GetFeatureFlags(void) {
    std::lock_guard<std::mutex> hold(state().mutex);
    return state().featureFlags;
}
#endif
