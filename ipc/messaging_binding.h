// The binding of the messaging library (libwzvipc32.so): loaded at run time on
// first need, its eighteen entry points (and the lent send, when it has one)
// resolved by name, initialised once.
// A successful binding holds for the rest of the process; the library is never
// unbound or freed (except by the test-only reset below).
//
// Where the library is found, in this order:
//   1. WZVIPC32_LIBRARY, when set and not empty: that path and nothing else;
//   2. libwzvipc32.so in the directory of the module that holds this code
//      (libkadzv32.so in production);
//   3. "libwzvipc32.so" through the dynamic loader's normal search.
// The first candidate that loads is kept.
//
// Thread-safety: binding is serialised by a lock of its own (it runs on the
// service thread in practice; two first opens on two threads stay correct).
// Once bound, the entry-point slots are only read, from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/wzvipc32.h"

namespace zv::ipc {

// The entry points, in the order in which they are resolved. The first eight
// are required.
enum class EntryPoint : int {
    kInitApplication = 0,
    kTermApplication,
    kAllocateMessage,
    kFreeMessage,
    kEnqueueMessage,
    kSvcNodeExists,
    kCreateSvcNode,
    kDeleteSvcNode,
    kGetGlobalTimeout,
    kSetGlobalTimeout,
    kSetLocalSysName,
    kLocalSysName,
    kEnqueueMessage2,
    kQueue32LocalMACAddr,
    kZVLocalUniqueID,
    kZVUseInputDesktop,
    kQueue32SetFeatureFlags,
    kQueue32GetFeatureFlags,
};
inline constexpr int kEntryPointCount = 18;
inline constexpr int kRequiredEntryPointCount = 8;

// The library's name for an entry point ("InitApplication", ...).
const char* entryPointName(EntryPoint entry);

// The feature bit that asks the answering side to prompt its user.
inline constexpr uint32_t FEATURE_CONSENT_PROMPT = WZVIPC_FEATURE_CONSENT_PROMPT;

// 1 when the library is bound, 0 when not. After a success, further calls give
// 1 at once and neither resolve nor initialise again. A failure (no candidate
// loads, or one of the eight required names is missing) releases the load and
// leaves the state unbound; the next call starts again.
int bindMessagingLibrary();

// 0 when binding fails; otherwise SvcNodeExists(name) (non-zero: registered).
int nodeExists(const char* name);

// Queue32GetFeatureFlags(), or 0 when that entry point is not bound. Does not
// bind.
uint32_t queryFeatureFlags();

// The bound entry point, or nullptr while unbound or when the library lacks it.
// Typed accessors for the ones this layer calls.
void* entryPointAddress(EntryPoint entry);

using InitApplicationFn = int32_t (*)();
using AllocateMessageFn = void* (*)(uint32_t);
using FreeMessageFn = int32_t (*)(void*);
using EnqueueMessageFn = int32_t (*)(void*);
using SvcNodeExistsFn = int32_t (*)(const char*);
using CreateSvcNodeFn = uintptr_t (*)(const char*, void*, WzvNodeCallback);
using DeleteSvcNodeFn = int32_t (*)(const char*);
using GetGlobalTimeoutFn = uint32_t (*)(const char*, uint32_t);
using LocalSysNameFn = int32_t (*)(char*, uint32_t);
using UseInputDesktopFn = int32_t (*)(int32_t);
using GetFeatureFlagsFn = uint32_t (*)();
using EnqueueLentMessageFn = int32_t (*)(const iovec*, uint32_t);

template <typename Fn>
Fn boundEntryPoint(EntryPoint entry) {
    return reinterpret_cast<Fn>(entryPointAddress(entry));
}

// EnqueueLentMessage of the bound library, or nullptr while unbound or when
// the library lacks it (an older library: requests then travel as buffers the
// library takes over). Not one of the eighteen entry points above.
EnqueueLentMessageFn boundLentSend();

// The node callback recorded when binding succeeded (ServiceNode::nodeCallback),
// or nullptr while unbound.
WzvNodeCallback boundNodeCallback();

// The places tried for the library, in order (see above). Reads the
// environment each time.
std::vector<std::string> messagingLibraryCandidates();

// Tests only: forgets the binding and frees the library, so that one process
// can bind several libraries in turn. REQUIRES: no service node exists and no
// other thread uses the library.
void resetMessagingBindingForTesting();

}  // namespace zv::ipc
