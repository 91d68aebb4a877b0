// The control block of the fake messaging libraries that the IPC tests bind
// with WZVIPC32_LIBRARY. The fake records what the IPC layer calls and lets a
// test decide what each call gives; it delivers nothing by itself: tests call
// the recorded node callback directly, on the thread they choose.
//
// Buffers come from, and go back to, the real library's allocator
// (Queue32AllocateBuffer / Queue32ReleaseBuffer), as the IPC layer mixes the
// two allocation pairs.
//
// Four builds of one source: full (every name, the lent send among them),
// without DeleteSvcNode, without any optional name, and without the lent send
// alone (as a library from before it).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "messaging/wzvipc32.h"

struct FakeNode {
    std::string name;
    void* context = nullptr;
    WzvNodeCallback callback = nullptr;
    uintptr_t handle = 0;
};

struct FakeMessagingState {
    std::mutex mutex;

    // Calls, in order: "ZVUseInputDesktop(0)", "InitApplication",
    // "CreateSvcNode(name)", "DeleteSvcNode(name)", "GetGlobalTimeout(name,ms)".
    std::vector<std::string> calls;
    // The process error mode when the library was loaded.
    uint32_t errorModeAtLoad = 0;

    std::vector<FakeNode> nodes;
    bool refuseCreate = false;
    std::set<std::string> existingNames;

    // Decides EnqueueMessage (1 when absent). Runs on the calling thread,
    // without the mutex, while the buffer is still the caller's; it may call
    // node callbacks. An accepted buffer is copied into `sent` and released.
    // EnqueueLentMessage gives the hook a copy of the parts joined; the
    // parts themselves are read again after the hook has returned and that
    // copy goes into `sent`, so that parts changed or freed while the call ran
    // (by a completion inside the hook) show in what was sent.
    std::function<int32_t(const uint8_t* buffer)> enqueueHook;
    std::vector<std::vector<uint8_t>> sent;
    int enqueueCalls = 0;  // both entry points
    int lentCalls = 0;     // of them, EnqueueLentMessage
    int freeMessageCalls = 0;
    bool failAllocate = false;

    uint32_t featureFlags = 0;
    std::optional<uint32_t> globalTimeout;

    void reset() {
        std::lock_guard<std::mutex> hold(mutex);
        calls.clear();
        nodes.clear();
        refuseCreate = false;
        existingNames.clear();
        enqueueHook = nullptr;
        sent.clear();
        enqueueCalls = 0;
        lentCalls = 0;
        freeMessageCalls = 0;
        failAllocate = false;
        featureFlags = 0;
        globalTimeout.reset();
    }
};

extern "C" FakeMessagingState* FakeMessagingControl();
