// router_tls_peer: a stand-in for another system's router, for the tests that
// must send a router what a real router never sends.
//
//   router_tls_peer ADDRESS PORT NAME CERT KEY CA PEERNAME
// connects with TLS 1.3 and the given certificate, checks that the router's
// certificate names PEERNAME, sends a HELLO naming NAME and prints "up" when
// the router's HELLO has come. Then, one command per line on stdin:
//   raw HEX                       these bytes as they are
//   buffer CALLEDAS SENDERAS FROM TO CORR ITEMHEX   a BUFFER frame ("-": empty
//                                 SENDERAS / no item)
//   skip LEN                      a frame head announcing LEN bytes, then LEN bytes
// and prints one line per frame from the router: "frame TYPE", for a buffer
// "buffer from=F to=T corr=C kind=K calledAs=A senderAs=S items=N first=HEX";
// "closed" when the link ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "messaging/little_endian.h"
#include "messaging/zvipcd/frame.h"
#include "messaging/zvipcd/tls_context.h"
#include "tests/router/test_buffer.h"

namespace {

using namespace zv::zvipcd;
using namespace zv::routertest;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool writeAll(SSL* ssl, const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const int n = SSL_write(ssl, bytes.data() + at, static_cast<int>(bytes.size() - at));
        if (n <= 0) {
            return false;
        }
        at += static_cast<size_t>(n);
    }
    return true;
}

bool command(SSL* ssl, const std::string& line) {
    std::stringstream words(line);
    std::string verb;
    words >> verb;
    std::vector<uint8_t> bytes;
    if (verb == "raw") {
        std::string hex;
        words >> hex;
        if (!fromHex(hex, &bytes)) {
            say("bad command");
            return true;
        }
    } else if (verb == "buffer") {
        std::string calledAs, senderAs, from, to, items;
        uint32_t corr = 0;
        words >> calledAs >> senderAs >> from >> to >> corr >> items;
        TestBuffer b;
        b.sender = from;
        b.addressee = to;
        b.correlationId = corr;
        if (items != "-") {
            std::vector<uint8_t> item;
            fromHex(items, &item);
            b.items.push_back(item);
        }
        const std::vector<uint8_t> buffer = buildBuffer(b);
        appendBufferFrame(calledAs, senderAs == "-" ? "" : senderAs, buffer.data(), buffer.size(),
                          &bytes);
    } else if (verb == "skip") {
        uint32_t length = 0;
        words >> length;
        bytes.resize(4);
        zv::messaging::writeU32Le(bytes.data(), length);
        bytes.resize(4 + length, 0x5A);
    } else {
        say("bad command");
        return true;
    }
    return writeAll(ssl, bytes);
}

void report(uint8_t type, const uint8_t* payload, size_t length, bool* up) {
    if (type == kFrameHello && !*up) {
        *up = true;
        say("up");
        return;
    }
    if (type == kFrameBuffer) {
        BufferFrame frame;
        if (parseBufferFrame(payload, length, &frame) != FrameFault::kNone) {
            say("frame malformed");
            return;
        }
        const TestBuffer b = readBuffer(frame.buffer, frame.length);
        say("buffer from=" + b.sender + " to=" + b.addressee +
            " corr=" + std::to_string(b.correlationId) + " kind=" + std::to_string(b.kind) +
            " calledAs=" + std::string(frame.calledAs) +
            " senderAs=" + (frame.senderAs.empty() ? "-" : std::string(frame.senderAs)) +
            " items=" + std::to_string(b.items.size()) +
            " first=" + (b.items.empty() ? "-" : toHex(b.items[0], 16)));
        return;
    }
    say("frame " + std::to_string(type));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: router_tls_peer ADDRESS PORT NAME CERT KEY CA PEERNAME\n");
        return 2;
    }
    RouterConfig config;
    config.certificateFile = argv[4];
    config.keyFile = argv[5];
    config.caFile = argv[6];
    std::string error;
    SslContext context = makeTlsContext(config, &error);
    if (!context) {
        say("tls " + error);
        return 1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(argv[2])));
    inet_pton(AF_INET, argv[1], &address.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        say("connect failed");
        return 1;
    }
    Ssl ssl(SSL_new(context.get()));
    SSL_set_fd(ssl.get(), fd);
    expectPeerName(ssl.get(), argv[7]);
    if (SSL_connect(ssl.get()) != 1) {
        say("handshake failed " + takeTlsError("?"));
        return 1;
    }
    std::vector<uint8_t> hello;
    appendHello(argv[3], &hello);
    writeAll(ssl.get(), hello);

    FrameReader reader(64u << 20);
    bool up = false;
    std::string input;
    for (;;) {
        pollfd watch[2] = {{0, POLLIN, 0}, {fd, POLLIN, 0}};
        if (SSL_pending(ssl.get()) == 0 && ::poll(watch, 2, -1) < 0) {
            return 1;
        }
        if (SSL_pending(ssl.get()) > 0 || (watch[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            uint8_t chunk[65536];
            const int n = SSL_read(ssl.get(), chunk, sizeof chunk);
            if (n <= 0) {
                say("closed");
                return 0;
            }
            reader.feed(
                chunk, static_cast<size_t>(n),
                [&up](uint8_t type, const uint8_t* p, size_t l) { report(type, p, l, &up); });
        }
        if (watch[0].revents & (POLLIN | POLLHUP)) {
            char chunk[4096];
            const ssize_t n = ::read(0, chunk, sizeof chunk);
            if (n <= 0) {
                return 0;
            }
            input.append(chunk, static_cast<size_t>(n));
            size_t end;
            while ((end = input.find('\n')) != std::string::npos) {
                const std::string line = input.substr(0, end);
                input.erase(0, end + 1);
                if (!command(ssl.get(), line)) {
                    say("closed");
                    return 0;
                }
            }
        }
    }
}
