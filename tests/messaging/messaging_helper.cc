// The other process of the cross-process tests. Commands:
//   hold NAME            register NAME, say "ready" (or "taken"), keep it until stdin closes
//   create NAME          register NAME, say "created" or "taken", end
//   exists NAME          say 1 or 0 for SvcNodeExists(NAME)
//   echo NAME            register NAME, say "ready", answer every buffer with a
//                        reply (kind 1, names swapped, same items and correlation
//                        id) until a buffer of kind 99 or stdin closes
//   send FROM TO COUNT SIZE
//                        register FROM, send COUNT buffers numbered 0.. with one
//                        item of SIZE bytes to TO, say "accepted N" and the
//                        counters, then keep FROM until stdin closes
//   settings             say the feature flags and GetGlobalTimeout("x", 1234)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messaging/wzvipc32.h"
#include "messaging/wzvipc32_counters.h"
#include "platform/message_queue.h"
#include "tests/messaging/node_recorder.h"
#include "tests/messaging/test_buffers.h"

namespace {

using namespace zv::messaging::test;
namespace platform = zv::platform;

constexpr uint32_t kStdinReadable = platform::kMsgUser + 1;
constexpr uint16_t kQuitKind = 99;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Runs the thread's loop until stdin reaches its end or someone posts quit.
void runUntilInputCloses() {
    const platform::WindowHandle window =
        platform::createWindow([](platform::WindowHandle, uint32_t id, uintptr_t, intptr_t) {
            if (id == kStdinReadable) {
                char chunk[256];
                if (::read(0, chunk, sizeof chunk) <= 0) {
                    platform::postQuitMessage(0);
                }
            }
            return intptr_t{0};
        });
    platform::watchDescriptor(window, 0, kStdinReadable);
    platform::Message message;
    while (platform::getMessage(&message) == 1) {
        platform::dispatchMessage(message);
    }
    platform::unwatchDescriptor(window, 0);
    platform::destroyWindow(window);
}

int32_t echoCallback(void* context, void* buffer, uint32_t) {
    if (buffer == nullptr) {
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    BufferLayout request;
    const bool readable = readBuffer(bytes, getU32(bytes, field::kTotalLength), &request);
    FreeMessage(buffer);
    if (!readable) {
        return 0;
    }
    if (request.kind == kQuitKind) {
        platform::postQuitMessage(0);
        return 0;
    }
    BufferLayout reply = request;
    reply.kind = 1;
    reply.sender = *static_cast<std::string*>(context);
    reply.addressee = request.sender;
    void* out = libraryBuffer(makeBuffer(reply));
    if (EnqueueMessage(out) == 0) {
        FreeMessage(out);
    }
    return 0;
}

int32_t ignoreCallback(void*, void* buffer, uint32_t) {
    if (buffer != nullptr) {
        FreeMessage(buffer);
    }
    return 0;
}

std::string countersLine() {
    WzvCounters c{};
    WzvGetCounters(&c, sizeof c);
    char text[512];
    std::snprintf(text, sizeof text,
                  "counters sent=%llu dropped=%llu duplicated=%llu reordered=%llu delayed=%llu "
                  "lost=%llu lent=%llu copied=%llu",
                  static_cast<unsigned long long>(c.sent),
                  static_cast<unsigned long long>(c.faultDropped),
                  static_cast<unsigned long long>(c.faultDuplicated),
                  static_cast<unsigned long long>(c.faultReordered),
                  static_cast<unsigned long long>(c.faultDelayed),
                  static_cast<unsigned long long>(c.lostQueueFull + c.lostNodeGone),
                  static_cast<unsigned long long>(c.lentAccepted),
                  static_cast<unsigned long long>(c.lentCopied));
    return text;
}

// Creates the node, says "ready" and serves it until standard input closes
// (0); says "taken" (1) when the node cannot be created.
int serveNode(const char* name, void* context, WzvNodeCallback callback) {
    if (CreateSvcNode(name, context, callback) == 0) {
        say("taken");
        return 1;
    }
    say("ready");
    runUntilInputCloses();
    DeleteSvcNode(name);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::string command = argv[1];
    if (command == "hold" && argc == 3) {
        return serveNode(argv[2], nullptr, ignoreCallback);
    }
    if (command == "create" && argc == 3) {
        const bool created = CreateSvcNode(argv[2], nullptr, ignoreCallback) != 0;
        say(created ? "created" : "taken");
        return 0;
    }
    if (command == "exists" && argc == 3) {
        say(SvcNodeExists(argv[2]) != 0 ? "1" : "0");
        return 0;
    }
    if (command == "echo" && argc == 3) {
        std::string name = argv[2];
        return serveNode(argv[2], &name, echoCallback);
    }
    // send FROM TO COUNT SIZE, or sendlent: the same through EnqueueLentMessage.
    if ((command == "send" || command == "sendlent") && argc == 6) {
        if (CreateSvcNode(argv[2], nullptr, ignoreCallback) == 0) {
            say("taken");
            return 1;
        }
        const uint32_t count = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
        const size_t size = std::strtoul(argv[5], nullptr, 10);
        uint32_t accepted = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const int32_t result = command == "send" ? sendNumbered(argv[2], argv[3], i, size)
                                                     : sendNumberedLent(argv[2], argv[3], i, size);
            accepted += result != 0 ? 1 : 0;
        }
        say("accepted " + std::to_string(accepted));
        say(countersLine());
        runUntilInputCloses();
        DeleteSvcNode(argv[2]);
        return 0;
    }
    if (command == "settings" && argc == 2) {
        char line[128];
        std::snprintf(line, sizeof line, "features 0x%x timeout %u", Queue32GetFeatureFlags(),
                      GetGlobalTimeout("x", 1234));
        say(line);
        return 0;
    }
    return 2;
}
