/*
 * Loads the messaging library at run time and keeps its functions as atomic pointers in one
 * process-wide state. Binding runs under that state's lock: it tries the candidate paths in turn,
 * resolves the names, checks the required ones and only then stores the module, whose presence
 * marks the state as bound. The accessors read the pointers without the lock and never bind, so
 * they give nullptr until bindMessagingLibrary has done its work.
 */
#include "ipc/messaging_binding.h"

#include <array>
#include <atomic>
#include <memory>

#include "ipc/library_module.h"
#include "ipc/service_node.h"
#include "platform/module.h"
#include "platform/process_env.h"
#include "platform/sync.h"

namespace zv::ipc {
namespace {

// Indexed by EntryPoint, so the order must match the enum and the required names must stay in
// front. A name left out would not fail to compile; it would leave a null pointer at the end of
// the array.
constexpr std::array<const char*, kEntryPointCount> kEntryPointNames = {
    "InitApplication",        "TermApplication",        "AllocateMessage", "FreeMessage",
    "EnqueueMessage",         "SvcNodeExists",          "CreateSvcNode",   "DeleteSvcNode",
    "GetGlobalTimeout",       "SetGlobalTimeout",       "SetLocalSysName", "LocalSysName",
    "EnqueueMessage2",        "Queue32LocalMACAddr",    "ZVLocalUniqueID", "ZVUseInputDesktop",
    "Queue32SetFeatureFlags", "Queue32GetFeatureFlags",
};

constexpr const char* kLentSendName = "EnqueueLentMessage";
constexpr const char* kLibraryFile = "libwzvipc32.so";
constexpr const char* kLibraryVariable = "WZVIPC32_LIBRARY";

// The process-wide binding. Created on first use and never destroyed, so the
// library stays loaded until the process ends (nothing unbinds it).
struct Binding {
    platform::Mutex lock;
    std::unique_ptr<LibraryModule> module ZV_GUARDED_BY(lock);
    // Written under `lock` while binding; read from any thread without it.
    std::array<std::atomic<void*>, kEntryPointCount> slots{};
    std::atomic<void*> lentSend{nullptr};
    std::atomic<WzvNodeCallback> nodeCallback{nullptr};
};

// Initialisation of a function-local static is thread-safe, so racing first uses get the same
// object.
Binding& binding() {
    static Binding* const instance = new Binding;
    return *instance;
}

// Both callers hold `lock`; the stores are atomic because readers do not take it.
void clearSlots(Binding& state) {
    for (auto& slot : state.slots) {
        slot.store(nullptr, std::memory_order_release);
    }
    state.lentSend.store(nullptr, std::memory_order_release);
    state.nodeCallback.store(nullptr, std::memory_order_release);
}

// The first candidate that loads, or nullptr.
std::unique_ptr<LibraryModule> loadFirstCandidate() {
    for (const std::string& candidate : messagingLibraryCandidates()) {
        // A candidate that fails to load is destroyed at the end of its own pass.
        auto module = std::make_unique<LibraryModule>(candidate.c_str());
        if (module->libraryHandle() != nullptr) {
            return module;
        }
    }
    return nullptr;
}

}  // namespace

const char* entryPointName(EntryPoint entry) {
    return kEntryPointNames[static_cast<size_t>(entry)];
}

std::vector<std::string> messagingLibraryCandidates() {
    std::string explicitPath;
    if (platform::environmentVariable(kLibraryVariable, &explicitPath) && !explicitPath.empty()) {
        // An explicit path is the sole candidate: if it does not load, binding fails instead of
        // falling back.
        return {explicitPath};
    }
    std::vector<std::string> candidates;
    std::string ownPath;
    // The address of a function compiled into this module identifies the module, which need not be
    // the main executable.
    const platform::ModuleHandle own =
        platform::moduleHandleContaining(reinterpret_cast<const void*>(&bindMessagingLibrary));
    if (own != nullptr && platform::moduleFilePath(own, &ownPath)) {
        const size_t slash = ownPath.rfind('/');
        if (slash != std::string::npos) {
            // The slash is kept: for "/opt/a/libx.so" it is at 6, so substr(0, 7) gives "/opt/a/"
            // and the file name follows directly.
            candidates.push_back(ownPath.substr(0, slash + 1) + kLibraryFile);
        }
    }
    candidates.emplace_back(kLibraryFile);
    return candidates;
}

int bindMessagingLibrary() {
    Binding& state = binding();
    platform::MutexLock hold(state.lock);
    if (state.module) {
        return state.module->libraryHandle() != nullptr ? 1 : 0;
    }
    std::unique_ptr<LibraryModule> module = loadFirstCandidate();
    if (!module) {
        return 0;
    }
    for (int i = 0; i < kEntryPointCount; ++i) {
        state.slots[i].store(module->procAddress(kEntryPointNames[i]), std::memory_order_release);
    }
    // Checks slots 0 to 7, kInitApplication to kDeleteSvcNode. Later slots may stay null, so their
    // users must test them.
    for (int i = 0; i < kRequiredEntryPointCount; ++i) {
        if (state.slots[i].load(std::memory_order_relaxed) == nullptr) {
            // Nothing resolved from this load is called again; the module
            // goes, and with it the load.
            clearSlots(state);
            return 0;
        }
    }
    state.lentSend.store(module->procAddress(kLentSendName), std::memory_order_release);
    // Ownership moves only after the check above; on the earlier return the local pointer still
    // owns the module and frees it.
    state.module = std::move(module);
    state.nodeCallback.store(&ServiceNode::nodeCallback, std::memory_order_release);
    // Optional, hence the null test, and called before InitApplication.
    if (auto useInputDesktop = boundEntryPoint<UseInputDesktopFn>(EntryPoint::kZVUseInputDesktop)) {
        useInputDesktop(0);
    }
    boundEntryPoint<InitApplicationFn>(EntryPoint::kInitApplication)();
    return 1;
}

int nodeExists(const char* name) {
    if (bindMessagingLibrary() == 0) {
        return 0;
    }
    // Needs no null test, since a successful bind guarantees this required slot.
    return boundEntryPoint<SvcNodeExistsFn>(EntryPoint::kSvcNodeExists)(name);
}

uint32_t queryFeatureFlags() {
    auto getFlags = boundEntryPoint<GetFeatureFlagsFn>(EntryPoint::kQueue32GetFeatureFlags);
    return getFlags != nullptr ? getFlags() : 0;
}

void* entryPointAddress(EntryPoint entry) {
    return binding().slots[static_cast<size_t>(entry)].load(std::memory_order_acquire);
}

EnqueueLentMessageFn boundLentSend() {
    return reinterpret_cast<EnqueueLentMessageFn>(
        binding().lentSend.load(std::memory_order_acquire));
}

WzvNodeCallback boundNodeCallback() {
    return binding().nodeCallback.load(std::memory_order_acquire);
}

void resetMessagingBindingForTesting() {
    Binding& state = binding();
    platform::MutexLock hold(state.lock);
    // Cleared before the module is freed, so that no slot is left pointing into unloaded code.
    clearSlots(state);
    state.module.reset();
}

}  // namespace zv::ipc
