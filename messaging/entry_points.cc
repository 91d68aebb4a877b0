// The C entry points of libwzvipc32.so (wzvipc32.h, wzvipc32_counters.h).
#include <cstring>
#include <memory>
#include <string>

#include "messaging/buffer_memory.h"
#include "messaging/counters.h"
#include "messaging/library.h"
#include "messaging/node.h"
#include "messaging/node_name.h"
#include "messaging/node_socket.h"
#include "messaging/remote_route.h"
#include "messaging/send_path.h"
#include "messaging/system_identity.h"
#include "messaging/wzvipc32.h"
#include "messaging/wzvipc32_counters.h"

// Gives a function an unmangled C name and keeps it visible to callers even when the library is
// built with hidden symbols.
#define WZV_EXPORT extern "C" __attribute__((visibility("default")))

using zv::messaging::Library;

namespace {

// Copies text with its NUL when it fits; its length, else 0.
int32_t copyOut(const std::string& text, char* buffer, uint32_t size) {
    // The extra byte is for the NUL: a name of 4 characters needs a size of 5. Text that does not
    // fit is not cut short; the buffer stays untouched.
    if (buffer == nullptr || text.size() + 1 > size) {
        return 0;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int32_t>(text.size());
}

}  // namespace

WZV_EXPORT int32_t InitApplication(void) {
    return 1;
}

// Nodes are deleted one by one with DeleteSvcNode; there is nothing else to end.
WZV_EXPORT int32_t TermApplication(void) {
    return 1;
}

WZV_EXPORT void* AllocateMessage(uint32_t totalSize) {
    return zv::messaging::allocateBuffer(totalSize);
}

WZV_EXPORT int32_t FreeMessage(void* buffer) {
    // 0 tells the caller that nothing was freed: the pointer was null or its record lacks the
    // marker. Queue32ReleaseBuffer does the same work but drops this result.
    return zv::messaging::releaseBuffer(buffer) ? 1 : 0;
}

WZV_EXPORT void* Queue32AllocateBuffer(uint32_t totalSize) {
    return zv::messaging::allocateBuffer(totalSize);
}

WZV_EXPORT void Queue32ReleaseBuffer(void* buffer) {
    zv::messaging::releaseBuffer(buffer);
}

WZV_EXPORT int32_t EnqueueMessage(void* buffer) {
    return zv::messaging::enqueueBuffer(buffer);
}

// No delivery flags are defined: the same as EnqueueMessage.
WZV_EXPORT int32_t EnqueueMessage2(void* buffer, uint32_t /*flags*/) {
    return zv::messaging::enqueueBuffer(buffer);
}

static_assert(WZVIPC_MAX_LENT_PARTS == zv::messaging::kMaxOutgoingParts,
              "the public limit of lent parts is the send path's");

WZV_EXPORT int32_t EnqueueLentMessage(const struct iovec* parts, uint32_t partCount) {
    return zv::messaging::enqueueLent(parts, partCount);
}

WZV_EXPORT int32_t SvcNodeExists(const char* name) {
    if (name == nullptr) {
        return 0;
    }
    const std::string_view text(name);
    std::string system;
    // Only a name containing "::" is compared with this system's name, so a plain name avoids the
    // lock and the string copy in systemName().
    if (text.find("::") != std::string_view::npos) {
        system = Library::instance().systemName();
    }
    const zv::messaging::Route route = zv::messaging::resolveName(text, system);
    switch (route.kind) {
        case zv::messaging::RouteKind::kLocal:
            return zv::messaging::nodeNameInUse(route.node) ? 1 : 0;
        case zv::messaging::RouteKind::kOtherSystem:
            return zv::messaging::otherSystemNodeExists(route.system, route.node) ? 1 : 0;
        case zv::messaging::RouteKind::kInvalid:
            return 0;
    }
    // Reached only if kind holds none of the listed values. The switch has no default, so a
    // compiler can warn when a new RouteKind is not handled.
    return 0;
}

// Builds a node in stages: open its sockets, move them into the node, attach it to the calling
// thread, then enter it in the table. Each failure returns 0, which is never a real handle because
// nextNodeHandle counts from 1. A failure after the handle is drawn leaves a gap in the numbers.
WZV_EXPORT uintptr_t CreateSvcNode(const char* name, void* context, WzvNodeCallback callback) {
    if (name == nullptr || callback == nullptr || !zv::messaging::isValidLocalNodeName(name)) {
        return 0;
    }
    zv::messaging::NodeSockets sockets;
    if (zv::messaging::openNodeSockets(name, &sockets) != zv::messaging::OpenResult::kOpened) {
        return 0;
    }
    Library& library = Library::instance();
    auto node = std::make_shared<zv::messaging::Node>(name, library.nextNodeHandle(),
                                                      std::move(sockets), context, callback);
    if (!node->attachToCallingThread(library.settings().tickMs)) {
        node->shutdown();
        return 0;
    }
    // The node is entered last, so DeleteSvcNode cannot find one that is not attached yet. If the
    // table refuses it, shutdown has to undo the attachment made above.
    if (!library.nodes().add(node)) {
        node->shutdown();
        return 0;
    }
    return node->handle();
}

WZV_EXPORT int32_t DeleteSvcNode(const char* name) {
    if (name == nullptr) {
        return 0;
    }
    // The node leaves the table before it is shut down, so a later delete of the same name no
    // longer finds it. The shared_ptr held here keeps the object alive until shutdown returns.
    const std::shared_ptr<zv::messaging::Node> node = Library::instance().nodes().remove(name);
    if (!node) {
        return 0;
    }
    node->shutdown();
    return 1;
}

WZV_EXPORT uint32_t GetGlobalTimeout(const char* /*addresseeName*/, uint32_t timeoutMs) {
    // A global policy replaces the caller's value whether it is shorter or longer: with a policy
    // of 5000, a request for 30000 gets 5000. Without one the caller's value comes back unchanged.
    // The addressee plays no part.
    return Library::instance().globalTimeout().value_or(timeoutMs);
}

// 0 removes the policy (requests keep their own time-out again).
WZV_EXPORT int32_t SetGlobalTimeout(uint32_t timeoutMs) {
    Library::instance().setGlobalTimeout(timeoutMs == 0 ? std::nullopt
                                                        : std::optional<uint32_t>(timeoutMs));
    return 1;
}

WZV_EXPORT int32_t SetLocalSysName(const char* name) {
    return name != nullptr && Library::instance().setSystemName(name) ? 1 : 0;
}

WZV_EXPORT int32_t LocalSysName(char* buffer, uint32_t size) {
    return copyOut(Library::instance().systemName(), buffer, size);
}

WZV_EXPORT int32_t Queue32LocalMACAddr(uint8_t* address) {
    return address != nullptr && zv::messaging::firstHardwareAddress(address) ? 1 : 0;
}

WZV_EXPORT int32_t ZVLocalUniqueID(char* buffer, uint32_t size) {
    std::string id;
    // 0 can mean either that the machine id could not be read or that the buffer is null or too
    // small for it.
    return zv::messaging::readMachineId(&id) ? copyOut(id, buffer, size) : 0;
}

// There is one desktop here; the choice changes nothing.
WZV_EXPORT int32_t ZVUseInputDesktop(int32_t /*useInputDesktop*/) {
    return 1;
}

WZV_EXPORT uint32_t Queue32SetFeatureFlags(uint32_t flags) {
    // Returns the flags that were in force before. Swapping them in one atomic step means that two
    // threads setting flags at once each get the value they really replaced.
    return Library::instance().exchangeFeatureFlags(flags);
}

WZV_EXPORT uint32_t Queue32GetFeatureFlags(void) {
    return Library::instance().featureFlags();
}

WZV_EXPORT uint32_t WzvGetCounters(WzvCounters* counters, uint32_t size) {
    if (counters == nullptr) {
        return 0;
    }
    WzvCounters all;
    zv::messaging::readCounters(&all);
    // The caller's size limits the copy, so a program built with a shorter WzvCounters is not
    // written past its end. The struct holds 21 counters of 8 bytes, 168 in all: a size of 136
    // yields the first 17, and a size of 200 yields 168. The return value tells the caller how
    // much was filled.
    const uint32_t copied = size < sizeof all ? size : static_cast<uint32_t>(sizeof all);
    std::memcpy(counters, &all, copied);
    return copied;
}
