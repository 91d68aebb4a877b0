// librecording_wzvipc32.so: the entry points of libwzvipc32.so, each
// forwarded to the real library, with one log line (record_log.h) for every
// buffer handed to EnqueueMessage and every buffer a node callback receives.
// A node callback is wrapped so that the recorder sees the buffer before the
// node does; the buffer is read only before it is handed on, since from then
// on it belongs to the receiver.
#include "tests/recording_ipc/recording_wzvipc32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/wzvipc32.h"
#include "messaging/wzvipc32_counters.h"
#include "tests/recording_ipc/real_library.h"
#include "tests/recording_ipc/record_format.h"
#include "tests/recording_ipc/record_log.h"
#include "tests/recording_ipc/recording_control.h"

// C linkage keeps the exported names unmangled, so that dlsym finds them by their plain names.
#define RECORDING_EXPORT extern "C" __attribute__((visibility("default")))

using zv::recording::BufferSummary;
using zv::recording::realLibrary;
using zv::recording::RecordingControl;

namespace {

// The wrapped callback of one node. Kept until the process ends: the real
// library may still hold the context of a node deleted on another thread.
struct NodeHook {
    std::string name;
    void* context = nullptr;
    WzvNodeCallback callback = nullptr;
};

// Guards the list only; a hook's fields are set before the real library sees it and do not change
// afterwards. The list is allocated with new and never deleted, so it outlives static destruction,
// and each hook has its own allocation, so its address stays the same as the list grows.
std::mutex hooksLock;
std::deque<std::unique_ptr<NodeHook>>* hooks = new std::deque<std::unique_ptr<NodeHook>>();

// Reads ZV_RECORD_DROP_REPLIES once.
void configureOnce() {
    // Runs on the first recorded send, before the first drop decision. A malformed list is
    // reported and leaves no rules set, so no reply is lost.
    static std::once_flag once;
    std::call_once(once, [] {
        const char* text = std::getenv("ZV_RECORD_DROP_REPLIES");
        if (text == nullptr || *text == 0) {
            return;
        }
        std::vector<zv::recording::DropRule> rules;
        std::string why;
        if (!zv::recording::parseDropRules(text, &rules, &why)) {
            std::fprintf(stderr, "recording_wzvipc32: ignoring ZV_RECORD_DROP_REPLIES: %s\n",
                         why.c_str());
            return;
        }
        RecordingControl::instance().setDropRules(std::move(rules));
    });
}

// The buffer's header says how long it is; buffers reaching the recorder are
// the transport's own or were checked by the real library on receipt.
BufferSummary summarize(const void* buffer) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Assembled byte by byte, so the buffer needs no particular alignment. The buffer must be
    // non-null with at least four readable bytes; the result is then passed on as the number of
    // bytes available.
    const uint32_t total =
        static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
        (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return zv::recording::summarizeBuffer(bytes, total, zv::recording::loggedItemBytes());
}

// Stands in for the node's own callback, with the NodeHook as its context. The order matters: the
// arrival is noted before the hold, so a host can wait until a held reply has arrived, and the
// delivery only after the node's callback has returned.
int32_t recordingCallback(void* context, void* buffer, uint32_t number) {
    auto* hook = static_cast<NodeHook*>(context);
    // There is nothing to summarize without a buffer, so the call goes straight to the node,
    // neither logged nor counted.
    if (buffer == nullptr) {
        return hook->callback(hook->context, buffer, number);
    }
    const BufferSummary summary = summarize(buffer);
    zv::recording::appendLogLine(zv::recording::formatRecord("in", hook->name, summary, nullptr));
    RecordingControl& control = RecordingControl::instance();
    control.noteArrival(summary);
    // Worked out from the summary before the callback, because the buffer may be gone afterwards
    // and noteDelivered still needs the kind. Malformed buffers use 0xFFFF, the same key
    // noteArrival counts them under.
    const uint16_t kind = summary.wellFormed ? summary.kind : 0xFFFF;
    control.waitWhileHeld(kind);
    const int32_t result = hook->callback(hook->context, buffer, number);
    control.noteDelivered(kind);
    return result;
}

// Held across each forwarded send and the writing of its line, so that the
// order of the "out" lines is the order in which the process's threads
// handed buffers to the library.
std::mutex sendOrderLock;

// Logs and sends one buffer; a dropped one is accepted and lost on the way,
// `lose` disposing of it.
template <typename Send, typename Lose>
int32_t recordSendOf(const void* buffer, Send send, Lose lose) {
    configureOnce();
    // The mutex is not recursive: a send that led to another recorded send on the same thread,
    // before returning, would block here.
    std::lock_guard<std::mutex> inOrder(sendOrderLock);
    // Has to come before the send, which gives the buffer away; the log line written afterwards
    // uses only this summary.
    const BufferSummary summary = summarize(buffer);
    if (RecordingControl::instance().shouldDrop(summary)) {
        zv::recording::appendLogLine(
            zv::recording::formatRecord("out", summary.sender, summary, "dropped"));
        // The caller is told the buffer was accepted and will not free it, so it has to be
        // disposed of here.
        lose(buffer);
        return 1;  // accepted, and lost on the way
    }
    const int32_t result = send(buffer);
    // Refused sends are logged too, so a line in the log does not by itself mean that the buffer
    // went out.
    zv::recording::appendLogLine(zv::recording::formatRecord("out", summary.sender, summary,
                                                             result != 0 ? "accepted" : "refused"));
    return result;
}

// For sends that take over the buffer on success. A dropped buffer is released through the real
// library's FreeMessage, since the caller believes it has handed it over. A null buffer is
// forwarded without a record, because reading its length would fail.
template <typename Send>
int32_t recordSend(void* buffer, Send send) {
    if (buffer == nullptr) {
        return send(buffer);
    }
    return recordSendOf(
        buffer, [&](const void*) { return send(buffer); },
        [](const void* dropped) {
            if (realLibrary().FreeMessage != nullptr) {
                realLibrary().FreeMessage(const_cast<void*>(dropped));
            }
        });
}

// Little-endian u32 at p.
uint32_t readU32Le(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// The plain forwarders below share one pattern: when the real library's table has no such entry,
// they return 0, or nullptr where a pointer is expected, instead of calling through a null
// pointer.
RECORDING_EXPORT int32_t InitApplication(void) {
    return realLibrary().InitApplication ? realLibrary().InitApplication() : 0;
}

RECORDING_EXPORT int32_t TermApplication(void) {
    return realLibrary().TermApplication ? realLibrary().TermApplication() : 0;
}

RECORDING_EXPORT void* AllocateMessage(uint32_t totalSize) {
    return realLibrary().AllocateMessage ? realLibrary().AllocateMessage(totalSize) : nullptr;
}

RECORDING_EXPORT int32_t FreeMessage(void* buffer) {
    return realLibrary().FreeMessage ? realLibrary().FreeMessage(buffer) : 0;
}

RECORDING_EXPORT int32_t EnqueueMessage(void* buffer) {
    return recordSend(buffer, [](void* b) {
        return realLibrary().EnqueueMessage ? realLibrary().EnqueueMessage(b) : 0;
    });
}

// The flags are captured for the forwarded call only; they do not appear in the log line.
RECORDING_EXPORT int32_t EnqueueMessage2(void* buffer, uint32_t flags) {
    return recordSend(buffer, [flags](void* b) {
        return realLibrary().EnqueueMessage2 ? realLibrary().EnqueueMessage2(b, flags) : 0;
    });
}

// Recorded from a joined copy, and forwarded lent; to a real library without
// the lent send, as a buffer of its own with the same bytes.
RECORDING_EXPORT int32_t EnqueueLentMessage(const struct iovec* parts, uint32_t partCount) {
    // Arguments that cannot be joined go on unrecorded, so the caller gets the real library's own
    // answer to them.
    if (parts == nullptr || partCount == 0 || partCount > WZVIPC_MAX_LENT_PARTS) {
        return realLibrary().EnqueueLentMessage ? realLibrary().EnqueueLentMessage(parts, partCount)
                                                : 0;
    }
    std::vector<uint8_t> joined;
    for (uint32_t i = 0; i < partCount; ++i) {
        const auto* at = static_cast<const uint8_t*>(parts[i].iov_base);
        // Joining would read through this null pointer, so the send is refused here. A null base
        // with length 0 is let through and adds nothing.
        if (at == nullptr && parts[i].iov_len != 0) {
            return 0;
        }
        joined.insert(joined.end(), at, at + parts[i].iov_len);
    }
    // summarize() reads as many bytes as the first four state, so the stated total must match the
    // joined size exactly. Parts of 40 and 15 bytes, for example, must start with a total of 55.
    // With any other total the send is forwarded without a record.
    if (joined.size() < 4 || readU32Le(joined.data()) != joined.size()) {
        return realLibrary().EnqueueLentMessage ? realLibrary().EnqueueLentMessage(parts, partCount)
                                                : 0;
    }
    // The pointer argument is ignored on purpose: the real library gets the caller's original
    // parts, while the joined copy serves for the log and for the fallback below.
    const auto send = [&](const void*) -> int32_t {
        if (realLibrary().EnqueueLentMessage != nullptr) {
            return realLibrary().EnqueueLentMessage(parts, partCount);
        }
        void* copy = realLibrary().AllocateMessage
                         ? realLibrary().AllocateMessage(static_cast<uint32_t>(joined.size()))
                         : nullptr;
        if (copy == nullptr) {
            return 0;
        }
        std::memcpy(copy, joined.data(), joined.size());
        // An accepted copy belongs to the real library. A refused one is still ours and is freed
        // here, as the caller does not know it exists.
        const int32_t accepted = realLibrary().EnqueueMessage(copy);
        if (accepted == 0) {
            realLibrary().FreeMessage(copy);
        }
        return accepted;
    };
    // A dropped lent message needs no disposal: the parts remain the caller's, and the joined copy
    // goes away with its vector.
    return recordSendOf(joined.data(), send, [](const void*) {});
}

RECORDING_EXPORT int32_t SvcNodeExists(const char* name) {
    return realLibrary().SvcNodeExists ? realLibrary().SvcNodeExists(name) : 0;
}

RECORDING_EXPORT uintptr_t CreateSvcNode(const char* name, void* context,
                                         WzvNodeCallback callback) {
    if (realLibrary().CreateSvcNode == nullptr) {
        return 0;
    }
    // Forwarded unwrapped, so that the real library sees the null itself. Wrapping would hide a
    // null callback behind recordingCallback, and a null name cannot be turned into the hook's
    // string.
    if (name == nullptr || callback == nullptr) {
        return realLibrary().CreateSvcNode(name, context, callback);
    }
    NodeHook* hook = nullptr;
    {
        // The lock covers only the insertion and is released before the call into the real
        // library, so creating one node does not hold up another thread that is adding its hook.
        std::lock_guard<std::mutex> hold(hooksLock);
        hooks->push_back(std::make_unique<NodeHook>(NodeHook{name, context, callback}));
        hook = hooks->back().get();
    }
    // The hook is complete by now, because callbacks may start as soon as the node exists. It
    // stays in the list even when creation fails. As the line below is written after the call, an
    // "in" line for the node can come before its "create" line.
    const uintptr_t handle = realLibrary().CreateSvcNode(name, hook, &recordingCallback);
    zv::recording::appendLogLine("create node=" + zv::recording::escapeName(name) +
                                 " result=" + std::to_string(handle) + "\n");
    return handle;
}

RECORDING_EXPORT int32_t DeleteSvcNode(const char* name) {
    if (realLibrary().DeleteSvcNode == nullptr) {
        return 0;
    }
    // The hook is left in place, since a callback on another thread may still be using it.
    // Creating a node of the same name again adds a fresh hook.
    const int32_t result = realLibrary().DeleteSvcNode(name);
    if (name != nullptr) {
        zv::recording::appendLogLine("delete node=" + zv::recording::escapeName(name) +
                                     " result=" + std::to_string(result) + "\n");
    }
    return result;
}

RECORDING_EXPORT uint32_t GetGlobalTimeout(const char* addresseeName, uint32_t timeoutMs) {
    // Without the entry the caller's own timeout comes back unchanged, not 0.
    return realLibrary().GetGlobalTimeout ? realLibrary().GetGlobalTimeout(addresseeName, timeoutMs)
                                          : timeoutMs;
}

RECORDING_EXPORT int32_t SetGlobalTimeout(uint32_t timeoutMs) {
    return realLibrary().SetGlobalTimeout ? realLibrary().SetGlobalTimeout(timeoutMs) : 0;
}

RECORDING_EXPORT int32_t SetLocalSysName(const char* name) {
    return realLibrary().SetLocalSysName ? realLibrary().SetLocalSysName(name) : 0;
}

RECORDING_EXPORT int32_t LocalSysName(char* buffer, uint32_t size) {
    return realLibrary().LocalSysName ? realLibrary().LocalSysName(buffer, size) : 0;
}

RECORDING_EXPORT int32_t Queue32LocalMACAddr(uint8_t* address) {
    return realLibrary().Queue32LocalMACAddr ? realLibrary().Queue32LocalMACAddr(address) : 0;
}

RECORDING_EXPORT int32_t ZVLocalUniqueID(char* buffer, uint32_t size) {
    return realLibrary().ZVLocalUniqueID ? realLibrary().ZVLocalUniqueID(buffer, size) : 0;
}

RECORDING_EXPORT int32_t ZVUseInputDesktop(int32_t useInputDesktop) {
    return realLibrary().ZVUseInputDesktop ? realLibrary().ZVUseInputDesktop(useInputDesktop) : 0;
}

RECORDING_EXPORT uint32_t Queue32SetFeatureFlags(uint32_t flags) {
    return realLibrary().Queue32SetFeatureFlags ? realLibrary().Queue32SetFeatureFlags(flags) : 0;
}

RECORDING_EXPORT uint32_t Queue32GetFeatureFlags(void) {
    return realLibrary().Queue32GetFeatureFlags ? realLibrary().Queue32GetFeatureFlags() : 0;
}

RECORDING_EXPORT void* Queue32AllocateBuffer(uint32_t totalSize) {
    return realLibrary().Queue32AllocateBuffer ? realLibrary().Queue32AllocateBuffer(totalSize)
                                               : nullptr;
}

RECORDING_EXPORT void Queue32ReleaseBuffer(void* buffer) {
    if (realLibrary().Queue32ReleaseBuffer != nullptr) {
        realLibrary().Queue32ReleaseBuffer(buffer);
    }
}

RECORDING_EXPORT uint32_t WzvGetCounters(WzvCounters* counters, uint32_t size) {
    return realLibrary().WzvGetCounters ? realLibrary().WzvGetCounters(counters, size) : 0;
}

// Any non-zero value turns the hold on. Turning it off wakes all replies held in
// recordingCallback, on whichever nodes they wait.
RECORDING_EXPORT int32_t RecordingHoldReplies(int32_t hold) {
    RecordingControl::instance().setHoldReplies(hold != 0);
    return 1;
}

RECORDING_EXPORT int32_t RecordingWaitArrived(uint32_t kind, int32_t matchValue, uint32_t value,
                                              uint32_t count, uint32_t timeoutMs) {
    // Kinds are 16 bits wide, so higher bits of the argument are cut off: 0x10001 waits for kind
    // 1. Passing 0xFFFF waits for malformed buffers.
    return RecordingControl::instance().waitArrived(static_cast<uint16_t>(kind), matchValue != 0,
                                                    value, count, timeoutMs)
               ? 1
               : 0;
}

RECORDING_EXPORT int32_t RecordingWaitItemArrived(uint32_t number, uint32_t timeoutMs) {
    return RecordingControl::instance().waitItemArrived(number, timeoutMs) ? 1 : 0;
}

// A held reply counts as arrived but not yet as delivered. A callback that waits here for its own
// delivery would run into the timeout, as it is counted only after it returns.
RECORDING_EXPORT int32_t RecordingWaitDelivered(uint32_t kind, uint32_t count, uint32_t timeoutMs) {
    return RecordingControl::instance().waitDelivered(static_cast<uint16_t>(kind), count, timeoutMs)
               ? 1
               : 0;
}
