// A process with one service node on the real messaging library, for the
// IPC tests that run several processes.
//
//   ipc_peer answer NAME
//       registers NAME, prints "ready", then answers requests until one
//       carries the item "quit": status = sequence + 1000, reply items = the
//       request items in reverse order. Exits 0 once its loop has ended.
//   ipc_peer call NAME PARTNER COUNT
//       registers NAME, sends COUNT requests to PARTNER with sendSync and
//       checks each reply, then an echo request, then "quit". Prints "ok"
//       and exits 0, or prints what went wrong and exits 1.
//   ipc_peer probe NAME
//       prints "exists=<nodeExists(NAME)> valid=<a node NAME registers>".
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ipc/echo_message.h"
#include "ipc/messaging_binding.h"
#include "ipc/service_node.h"

namespace {

using zv::ipc::IpcMessage;

class AnsweringNode : public zv::ipc::ServiceNode {
  public:
    using ServiceNode::ServiceNode;

    int onRequest(IpcMessage& request) override {
        request.status = static_cast<int32_t>(request.sequence + 1000);
        bool quit = false;
        for (uint32_t i = request.requestCount(); i-- > 0;) {
            request.addReplyItem(request.requestItemData(i), request.requestItemLength(i));
            quit = quit || (request.requestItemLength(i) == 4 &&
                            std::memcmp(request.requestItemData(i), "quit", 4) == 0);
        }
        return quit ? 0 : 1;
    }
};

int answer(const char* name) {
    AnsweringNode node(name);
    if (!node.isValid()) {
        std::printf("not registered\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    node.run();
    return 0;
}

bool fail(const std::string& what) {
    std::printf("%s\n", what.c_str());
    return false;
}

bool exchange(zv::ipc::ServiceNode& node, const char* partner, uint32_t sequence) {
    IpcMessage request(sequence);
    request.setRemoteName(partner);
    const std::string text = "item-" + std::to_string(sequence);
    request.addRequestItem(text.data(), static_cast<uint32_t>(text.size()));
    request.addRequestItem(&sequence, 4);
    request.addRequestItem(nullptr, 0);
    if (node.sendSync(request) != 1) {
        return fail("sendSync ended by quit");
    }
    if (request.status != static_cast<int32_t>(sequence + 1000)) {
        return fail("request " + std::to_string(sequence) + ": status " +
                    std::to_string(request.status));
    }
    if (request.replyCount() != 3 || request.replyItemLength(0) != 0 ||
        request.replyItemLength(1) != 4 ||
        std::memcmp(request.replyItemData(1), &sequence, 4) != 0 ||
        request.replyItemLength(2) != text.size() ||
        std::memcmp(request.replyItemData(2), text.data(), text.size()) != 0) {
        return fail("request " + std::to_string(sequence) + ": wrong reply items");
    }
    if (std::strcmp(request.remoteName(), partner) != 0) {
        return fail(std::string("reply from ") + request.remoteName());
    }
    return true;
}

int call(const char* name, const char* partner, int count) {
    zv::ipc::ServiceNode node(name);
    if (!node.isValid()) {
        std::printf("not registered\n");
        return 1;
    }
    for (int i = 1; i <= count; ++i) {
        if (!exchange(node, partner, static_cast<uint32_t>(i))) {
            return 1;
        }
    }
    zv::ipc::EchoMessage echo(240000);
    echo.setRemoteName(partner);
    if (node.sendSync(echo) != 1 || echo.status != 0) {
        std::printf("echo: status %d\n", echo.status);
        return 1;
    }
    IpcMessage quit(0);
    quit.setRemoteName(partner);
    quit.addRequestItem("quit", 4);
    if (node.sendSync(quit) != 1 || quit.status != 1000) {
        std::printf("quit: status %d\n", quit.status);
        return 1;
    }
    std::printf("ok\n");
    return 0;
}

int probe(const char* name) {
    const int exists = zv::ipc::nodeExists(name);
    zv::ipc::ServiceNode node(name);
    std::printf("exists=%d valid=%d\n", exists != 0 ? 1 : 0, node.isValid() ? 1 : 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "answer" && argc == 3) {
        return answer(argv[2]);
    }
    if (mode == "call" && argc == 5) {
        return call(argv[2], argv[3], std::atoi(argv[4]));
    }
    if (mode == "probe" && argc == 3) {
        return probe(argv[2]);
    }
    std::fprintf(stderr, "usage: ipc_peer answer NAME | call NAME PARTNER COUNT | probe NAME\n");
    return 2;
}
