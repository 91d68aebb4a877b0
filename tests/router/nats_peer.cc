// router_nats_peer: a NATS client that is not a router, for the tests that
// must make a NATS server carry what a real router never publishes.
//
//   router_nats_peer URL CERT KEY CA SUBJECT PAYLOAD [SUBJECT PAYLOAD ...]
// connects over TLS with the certificate (the server maps it to a system),
// then publishes one message per pair, in order, and flushes after each:
//   PAYLOAD valid:FROM:TO    a well-formed BUFFER payload (the system named in
//                            the subject as calledAs, a request from node FROM
//                            to node TO with one item 0x5A)
//   PAYLOAD garbage          bytes that are no BUFFER payload
//   PAYLOAD zeros:N          N zero bytes
// and prints "published SUBJECT", or "refused SUBJECT: REASON" when the
// server answered the publish with a permissions violation. Exit 1 when it
// cannot connect.
#include <nats/nats.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "messaging/zvipcd/frame.h"
#include "tests/router/test_buffer.h"

namespace {

using namespace zv::routertest;

std::vector<uint8_t> payloadFor(const std::string& subject, const std::string& word) {
    if (word == "garbage") {
        return {0xff, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    }
    if (word.rfind("zeros:", 0) == 0) {
        return std::vector<uint8_t>(std::strtoul(word.c_str() + 6, nullptr, 10), 0);
    }
    // valid:FROM:TO
    const size_t second = word.find(':', 6);
    TestBuffer buffer;
    buffer.kind = 0;
    buffer.sequenceOrStatus = 1;
    buffer.correlationId = 4242;
    buffer.sender = word.substr(6, second - 6);
    buffer.addressee = word.substr(second + 1);
    buffer.items = {{0x5a}};
    const std::vector<uint8_t> bytes = buildBuffer(buffer);
    // kadzv32.to.D.from.S: D as calledAs.
    const size_t to = subject.find(".to.") + 4;
    const std::string calledAs = subject.substr(to, subject.find(".from.") - to);
    std::vector<uint8_t> frame;
    zv::zvipcd::appendBufferFrame(calledAs, "", bytes.data(), bytes.size(), &frame);
    return std::vector<uint8_t>(frame.begin() + zv::zvipcd::kFrameHead, frame.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7 || (argc - 5) % 2 != 0) {
        std::fprintf(stderr, "usage: router_nats_peer URL CERT KEY CA SUBJECT PAYLOAD ...\n");
        return 2;
    }
    natsOptions* options = nullptr;
    natsConnection* connection = nullptr;
    if (natsOptions_Create(&options) != NATS_OK ||
        natsOptions_SetURL(options, argv[1]) != NATS_OK ||
        natsOptions_SetSecure(options, true) != NATS_OK ||
        natsOptions_LoadCATrustedCertificates(options, argv[4]) != NATS_OK ||
        natsOptions_LoadCertificatesChain(options, argv[2], argv[3]) != NATS_OK ||
        natsOptions_SetAllowReconnect(options, false) != NATS_OK ||
        natsConnection_Connect(&connection, options) != NATS_OK) {
        std::printf("cannot connect: %s\n", nats_GetLastError(nullptr));
        return 1;
    }
    std::printf("connected\n");
    std::fflush(stdout);
    for (int i = 5; i + 1 < argc; i += 2) {
        const std::string subject = argv[i];
        const std::vector<uint8_t> payload = payloadFor(subject, argv[i + 1]);
        natsStatus status = natsConnection_Publish(connection, subject.c_str(), payload.data(),
                                                   static_cast<int>(payload.size()));
        if (status == NATS_OK) {
            // The server's -ERR for a refused publish comes before its PONG.
            status = natsConnection_FlushTimeout(connection, 10000);
        }
        const char* text = nullptr;
        natsConnection_GetLastError(connection, &text);
        const std::string last = text != nullptr ? text : "";
        if (status != NATS_OK || last.find(subject) != std::string::npos) {
            std::printf("refused %s: %s\n", subject.c_str(),
                        last.empty() ? natsStatus_GetText(status) : last.c_str());
        } else {
            std::printf("published %s\n", subject.c_str());
        }
        std::fflush(stdout);
    }
    natsConnection_Destroy(connection);
    natsOptions_Destroy(options);
    nats_Close();
    return 0;
}
