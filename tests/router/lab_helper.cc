// router_lab_helper: a process of one test system, run inside its network
// namespace by the router tests. It speaks one line per event on stdout.
//
//   node NAME [answer]   registers NAME (says "ready", or "taken") and runs its
//                        thread's loop; prints "recv ..." for every buffer (kind,
//                        sender, addressee, sequenceOrStatus, correlation id,
//                        item count, digest and first bytes of item 0). With
//                        "answer" it also answers as a service node does: a
//                        request (kind 0) with a reply (kind 1, status 0, the same
//                        items and correlation id), an echo request (kind 2) with
//                        an echo reply built from the request's name fields byte
//                        for byte. Commands on stdin, one per line:
//     send KIND TO SEQ CORR ITEMS       ITEMS: "-" or a comma list of hex:HEX
//     sendas SENDER KIND TO SEQ CORR ITEMS   and fill:LEN:SEED
//                        each prints "enqueue=R" with EnqueueMessage's result
//     exists NAME        prints "exists=R" with SvcNodeExists's result
//     counters           prints "counters lost_no_router=N refused_other_system=N"
//     quit
//   forge BIND SENDER TO [DIR]
//                        sends one buffer from a bare socket bound to the data
//                        socket of node BIND ("-": unbound) to the router's
//                        datagram socket in DIR (default: this process's socket
//                        directory), and prints "sent", "refused" (the kernel
//                        refused the send) or "failed"
//   where                prints this process's socket directory
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "messaging/socket_directory.h"
#include "messaging/wzvipc32.h"
#include "messaging/wzvipc32_counters.h"
#include "platform/message_queue.h"
#include "tests/messaging/socket_paths.h"
#include "tests/router/test_buffer.h"

namespace {

using namespace zv::routertest;
namespace platform = zv::platform;

constexpr uint32_t kStdinReadable = platform::kMsgUser + 1;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string nodeName;
bool answering = false;
std::string input;

bool parseItems(const std::string& text, std::vector<std::vector<uint8_t>>* items) {
    items->clear();
    if (text == "-") {
        return true;
    }
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        std::vector<uint8_t> bytes;
        if (item.rfind("hex:", 0) == 0) {
            if (!fromHex(item.substr(4), &bytes)) {
                return false;
            }
        } else if (item.rfind("fill:", 0) == 0) {
            size_t length = 0;
            unsigned seed = 0;
            if (std::sscanf(item.c_str() + 5, "%zu:%u", &length, &seed) != 2) {
                return false;
            }
            bytes = fillBytes(length, seed);
        } else {
            return false;
        }
        items->push_back(std::move(bytes));
    }
    return true;
}

int32_t enqueue(const std::vector<uint8_t>& bytes) {
    void* buffer = AllocateMessage(static_cast<uint32_t>(bytes.size()));
    if (buffer == nullptr) {
        return -1;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    const int32_t result = EnqueueMessage(buffer);
    if (result == 0) {
        FreeMessage(buffer);
    }
    return result;
}

void runCommand(const std::string& line) {
    std::stringstream words(line);
    std::string command;
    words >> command;
    if (command == "quit") {
        platform::postQuitMessage(0);
        return;
    }
    if (command == "exists") {
        std::string name;
        words >> name;
        say("exists=" + std::to_string(SvcNodeExists(name.c_str())));
        return;
    }
    if (command == "counters") {
        WzvCounters counters{};
        WzvGetCounters(&counters, sizeof counters);
        say("counters lost_no_router=" + std::to_string(counters.lostNoRouter) +
            " refused_other_system=" + std::to_string(counters.refusedOtherSystem));
        return;
    }
    if (command == "send" || command == "sendas") {
        TestBuffer b;
        b.sender = nodeName;
        if (command == "sendas") {
            words >> b.sender;
        }
        unsigned kind = 0;
        std::string items;
        words >> kind >> b.addressee >> b.sequenceOrStatus >> b.correlationId >> items;
        b.kind = static_cast<uint16_t>(kind);
        if (!words || !parseItems(items, &b.items)) {
            say("bad command");
            return;
        }
        say("enqueue=" + std::to_string(enqueue(buildBuffer(b))));
        return;
    }
    say("bad command");
}

void readInput() {
    char chunk[4096];
    const ssize_t got = ::read(0, chunk, sizeof chunk);
    if (got <= 0) {
        platform::postQuitMessage(0);
        return;
    }
    input.append(chunk, static_cast<size_t>(got));
    size_t end;
    while ((end = input.find('\n')) != std::string::npos) {
        const std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        runCommand(line);
    }
}

void answer(const uint8_t* bytes, size_t length, const TestBuffer& request) {
    if (request.kind == 0) {
        TestBuffer reply;
        reply.kind = 1;
        reply.correlationId = request.correlationId;
        reply.sender = nodeName;
        reply.addressee = request.sender;
        reply.items = request.items;
        enqueue(buildBuffer(reply));
    } else if (request.kind == 2) {
        // As the service node does: the request's names swapped, byte for
        // byte with the lengths the request states, 0 in the table offsets.
        const uint16_t l1 = static_cast<uint16_t>(bytes[12] | bytes[13] << 8);
        const uint16_t l2 = static_cast<uint16_t>(bytes[8] | bytes[9] << 8);
        const uint16_t o1 = static_cast<uint16_t>(bytes[14] | bytes[15] << 8);
        const uint16_t o2 = static_cast<uint16_t>(bytes[10] | bytes[11] << 8);
        std::vector<uint8_t> reply(32u + l1 + l2, 0);
        const uint32_t total = static_cast<uint32_t>(reply.size());
        std::memcpy(reply.data(), &total, 4);
        reply[4] = 32;
        reply[6] = 3;
        reply[8] = static_cast<uint8_t>(l1);
        reply[9] = static_cast<uint8_t>(l1 >> 8);
        reply[10] = 32;
        reply[12] = static_cast<uint8_t>(l2);
        reply[13] = static_cast<uint8_t>(l2 >> 8);
        reply[14] = static_cast<uint8_t>((32 + l1) & 0xff);
        reply[15] = static_cast<uint8_t>((32 + l1) >> 8);
        std::memcpy(reply.data() + 28, bytes + 28, 4);
        if (o1 + l1 <= length && o2 + l2 <= length) {
            std::memcpy(reply.data() + 32, bytes + o1, l1);
            std::memcpy(reply.data() + 32 + l1, bytes + o2, l2);
            enqueue(reply);
        }
    }
}

int32_t nodeCallback(void*, void* buffer, uint32_t) {
    if (buffer == nullptr) {
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t length;
    std::memcpy(&length, bytes, 4);
    const TestBuffer b = readBuffer(bytes, length);
    char line[512];
    std::snprintf(line, sizeof line,
                  "recv kind=%u from=%s to=%s seq=%u corr=%u items=%zu digest=%016llx first=%s",
                  b.kind, b.sender.c_str(), b.addressee.c_str(), b.sequenceOrStatus,
                  b.correlationId, b.items.size(),
                  static_cast<unsigned long long>(itemsDigest(b.items)),
                  b.items.empty() ? "-" : toHex(b.items[0], 16).c_str());
    say(line);
    if (answering) {
        answer(bytes, length, b);
    }
    FreeMessage(buffer);
    return 0;
}

int runNode() {
    if (CreateSvcNode(nodeName.c_str(), nullptr, nodeCallback) == 0) {
        say("taken");
        return 1;
    }
    const platform::WindowHandle window =
        platform::createWindow([](platform::WindowHandle, uint32_t id, uintptr_t, intptr_t) {
            if (id == kStdinReadable) {
                readInput();
            }
            return intptr_t{0};
        });
    platform::watchDescriptor(window, 0, kStdinReadable);
    say("ready");
    platform::Message message;
    while (platform::getMessage(&message) == 1) {
        platform::dispatchMessage(message);
    }
    platform::unwatchDescriptor(window, 0);
    platform::destroyWindow(window);
    DeleteSvcNode(nodeName.c_str());
    return 0;
}

socklen_t pathAddress(const std::string& path, sockaddr_un* address) {
    *address = {};
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.data(), path.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

int runForge(const std::string& bind, const std::string& sender, const std::string& to,
             const std::string& directory) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address;
    std::string bound;
    if (bind != "-") {
        if (!zv::messaging::prepareSocketDirectory()) {
            say("failed");
            return 1;
        }
        bound = zv::messaging::test::dataPath(bind);
        ::unlink(bound.c_str());
        const socklen_t length = pathAddress(bound, &address);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            say("failed");
            return 1;
        }
    }
    TestBuffer b;
    b.sender = sender;
    b.addressee = to;
    b.items.push_back({1, 2, 3});
    const std::vector<uint8_t> bytes = buildBuffer(b);
    const socklen_t length = pathAddress(directory + "/router", &address);
    const ssize_t sent =
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), length);
    const bool refused = sent < 0 && (errno == EACCES || errno == ENOENT);
    say(sent == static_cast<ssize_t>(bytes.size()) ? "sent" : refused ? "refused" : "failed");
    ::close(fd);
    if (!bound.empty()) {
        ::unlink(bound.c_str());
    }
    return sent == static_cast<ssize_t>(bytes.size()) ? 0 : refused ? 3 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "node") {
        nodeName = args[1];
        answering = args.size() == 3 && args[2] == "answer";
        return runNode();
    }
    if ((args.size() == 4 || args.size() == 5) && args[0] == "forge") {
        return runForge(args[1], args[2], args[3],
                        args.size() == 5 ? args[4] : zv::messaging::socketDirectory());
    }
    if (args.size() == 1 && args[0] == "where") {
        say(zv::messaging::socketDirectory());
        return 0;
    }
    std::fprintf(stderr,
                 "usage: router_lab_helper node NAME [answer] | forge BIND SENDER TO [DIR] | "
                 "where\n");
    return 2;
}
