// The real messaging library behind the recorder, loaded on first use from
// ZV_REAL_WZVIPC32 or, when that is not set, from libwzvipc32.so in the
// recorder's own directory, else in ../lib beside it (the build tree: the
// recorder in tests/, the real library in lib/). Thread-safe; loaded once,
// never unloaded.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/wzvipc32.h"
#include "messaging/wzvipc32_counters.h"

namespace zv::recording {

struct RealLibrary {
    bool loaded = false;
    std::string path;
    std::string error;  // why loading failed

    int32_t (*InitApplication)() = nullptr;
    int32_t (*TermApplication)() = nullptr;
    void* (*AllocateMessage)(uint32_t) = nullptr;
    int32_t (*FreeMessage)(void*) = nullptr;
    int32_t (*EnqueueMessage)(void*) = nullptr;
    int32_t (*SvcNodeExists)(const char*) = nullptr;
    uintptr_t (*CreateSvcNode)(const char*, void*, WzvNodeCallback) = nullptr;
    int32_t (*DeleteSvcNode)(const char*) = nullptr;
    uint32_t (*GetGlobalTimeout)(const char*, uint32_t) = nullptr;
    int32_t (*SetGlobalTimeout)(uint32_t) = nullptr;
    int32_t (*SetLocalSysName)(const char*) = nullptr;
    int32_t (*LocalSysName)(char*, uint32_t) = nullptr;
    int32_t (*EnqueueMessage2)(void*, uint32_t) = nullptr;
    int32_t (*Queue32LocalMACAddr)(uint8_t*) = nullptr;
    int32_t (*ZVLocalUniqueID)(char*, uint32_t) = nullptr;
    int32_t (*ZVUseInputDesktop)(int32_t) = nullptr;
    uint32_t (*Queue32SetFeatureFlags)(uint32_t) = nullptr;
    uint32_t (*Queue32GetFeatureFlags)() = nullptr;
    void* (*Queue32AllocateBuffer)(uint32_t) = nullptr;
    void (*Queue32ReleaseBuffer)(void*) = nullptr;
    uint32_t (*WzvGetCounters)(WzvCounters*, uint32_t) = nullptr;
    // Not every library has it (the recorder then sends a joined copy).
    int32_t (*EnqueueLentMessage)(const struct iovec*, uint32_t) = nullptr;
};

// The loaded library. When it could not be loaded, `loaded` is false and
// every pointer is null; the recorder's entry points then fail as the real
// ones would (0 or null).
const RealLibrary& realLibrary();

}  // namespace zv::recording
