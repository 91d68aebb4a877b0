// A hostile partner for the receive ring's attack tests: a node on the
// messaging library that speaks the data message format by hand. It becomes
// the victim's partner with an ordinary first request, then sends COUNT data
// requests the victim can never deliver, each of one item of SIZE bytes,
// checking after each with an echo request that the victim's service thread
// still answers. Then it sends the packet the victim's host waits for.
//
//   hostile_partner NAME VICTIM MODE COUNT SIZE FIRSTHEX NEXTHEX
//     MODE far:   request i is numbered 1000 * (i + 1) beyond the next one
//     MODE ahead: numbers just ahead of the next one (3, 4, ...), never it
//     MODE padded: request i carries a 2-byte item numbered 3 + i, which the
//                  ring stores, and before it (from the second request on)
//                  the SIZE-byte item numbered 2 + i, which the ring already
//                  holds and skips: the bytes ride along in the buffer
//   Prints "first=S", then "attack sent=N echo=S" (S of the last echo; it
//   stops at the first echo that is not answered), then "next=S".
//   The attack's requests wait 1 ms for a reply: their buffers are out, and
//   the program never holds more than one of them.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ipc/echo_message.h"
#include "ipc/ipc_message.h"
#include "ipc/service_node.h"

namespace {

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

int32_t sendPacket(zv::ipc::ServiceNode& node, const char* victim, uint32_t number,
                   const std::vector<uint8_t>& packet, bool withOptions) {
    zv::ipc::IpcMessage request(number);
    request.setRemoteName(victim);
    request.addRequestItem(packet.data(), static_cast<uint32_t>(packet.size()));
    if (withOptions) {
        const uint8_t options[4] = {3, 0, 0, 0};
        request.addRequestItem(options, 4);
    }
    node.sendSync(request);
    return request.status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: hostile_partner NAME VICTIM far|ahead|padded COUNT SIZE FIRST NEXT\n");
        return 2;
    }
    const char* victim = argv[2];
    const std::string mode = argv[3];
    const bool far = mode == "far";
    const bool padded = mode == "padded";
    const int count = std::atoi(argv[4]);
    const uint32_t size = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
    zv::ipc::ServiceNode node(argv[1]);
    if (!node.isValid()) {
        std::printf("not registered\n");
        return 1;
    }
    std::printf("first=%d\n", sendPacket(node, victim, 1, fromHex(argv[6]), true));
    std::fflush(stdout);

    const std::vector<uint8_t> item(size, 0x5A);
    int sent = 0;
    int32_t echoStatus = 0;
    for (int i = 0; i < count && echoStatus == 0; ++i) {
        const uint32_t number = far ? 2 + 1000u * static_cast<uint32_t>(i + 1) : 3 + i;
        const bool withPadding = padded && i > 0;
        std::unique_ptr<zv::ipc::IpcMessage> request(
            new zv::ipc::IpcMessage(withPadding ? number - 1 : number));
        request->setRemoteName(victim);
        if (padded) {
            const uint8_t small[2] = {0x5A, 0x5A};
            if (withPadding) {
                request->addRequestItem(item.data(), size);  // a duplicate: skipped
            }
            request->addRequestItem(small, sizeof small);
        } else {
            request->addRequestItem(item.data(), size);
        }
        request->timeout = 1;
        node.sendAsync(std::move(request));
        ++sent;
        zv::ipc::EchoMessage echo(240000);
        echo.setRemoteName(victim);
        node.sendSync(echo);
        echoStatus = echo.status;
    }
    std::printf("attack sent=%d echo=%d\n", sent, echoStatus);
    std::fflush(stdout);
    if (echoStatus != 0) {
        return 0;  // the victim's service thread is stuck: nothing more to learn
    }
    std::printf("next=%d\n", sendPacket(node, victim, 2, fromHex(argv[7]), false));
    std::fflush(stdout);
    return 0;
}
