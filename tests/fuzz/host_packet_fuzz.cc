// What a partner can send our host tools: a received buffer read as a host
// packet, and its payload read by every decoder of zvcat and zvconsole.
// Each decoder must stay within the bytes given, and what it accepts must
// come out the same when it is encoded again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/shown_text.h"
#include "tools/common/hello.h"
#include "tools/common/host_packet.h"
#include "tools/common/printable.h"
#include "tools/zvcat/zvcat_protocol.h"
#include "tools/zvconsole/escape_filter.h"
#include "tools/zvconsole/zvconsole_protocol.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Text meant for the user's terminal: no control, format or line-break
// character and nothing that is not UTF-8 (showing it again changes nothing).
void checkShown(const std::string& text) {
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        check(byte >= 0x20 && byte != 0x7F);
    }
    check(zv::text::shownText(text) == text);
}

void decodePayload(const uint8_t* payload, size_t length) {
    zv::tools::Hello hello;
    if (zv::tools::decodeHello(payload, length, &hello)) {
        std::vector<uint8_t> again;
        check(zv::tools::encodeHello(hello, &again));
        check(again == std::vector<uint8_t>(payload, payload + length));
        // Partner text never reaches a terminal raw.
        checkShown(zv::tools::checkHello(hello, "zvcat", 1));
        zv::zvconsole::ConsoleHello console;
        if (zv::zvconsole::decodeConsoleHello(hello.extra.data(), hello.extra.size(), &console)) {
            const std::vector<uint8_t> encoded = zv::zvconsole::encodeConsoleHello(console);
            check(encoded.size() <= hello.extra.size());
            check(std::equal(encoded.begin(), encoded.end(), hello.extra.begin()));
            if (zv::zvconsole::isAcceptableTerm(console.term)) {
                check(console.term.size() <= 64 && console.term.find('/') == std::string::npos);
            }
        }
    }
    zv::zvconsole::TerminalSize size;
    if (zv::zvconsole::readResize(payload, length, &size)) {
        const std::vector<uint8_t> packet = zv::zvconsole::buildResizePacket(size);
        check(std::vector<uint8_t>(packet.begin() + 6, packet.end()) ==
              std::vector<uint8_t>(payload, payload + length));
    }
    zv::zvconsole::ShellEnd end;
    if (zv::zvconsole::readExit(payload, length, &end)) {
        const std::vector<uint8_t> packet = zv::zvconsole::buildExitPacket(end);
        check(std::vector<uint8_t>(packet.begin() + 6, packet.end()) ==
              std::vector<uint8_t>(payload, payload + length));
    }
    uint64_t count = 0;
    if (zv::zvcat::readCount(payload, length, &count)) {
        const std::vector<uint8_t> packet = zv::zvcat::buildCountPacket(zv::zvcat::kKindFin, count);
        check(std::vector<uint8_t>(packet.begin() + 6, packet.end()) ==
              std::vector<uint8_t>(payload, payload + length));
    }
    // The escape filter reads local keys, but takes any bytes.
    zv::zvconsole::EscapeFilter filter;
    std::vector<uint8_t> sent;
    filter.feed(payload, length, &sent);
    check(sent.size() <= length);
    checkShown(zv::tools::printable(std::string(payload, payload + length)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // ZVReceive fills a buffer of the tools' size; what the partner sent is
    // at its start. The rest is whatever the buffer held before.
    std::vector<uint8_t> buffer(data, data + size);
    if (buffer.size() < 2) {
        buffer.resize(2, 0xA5);
    }
    zv::tools::PacketHeader header;
    switch (zv::tools::readPacketHeader(buffer.data(), buffer.size(), &header)) {
        case zv::tools::PacketRead::kPacket:
            check(header.length >= zv::tools::kPacketHeaderLength &&
                  header.length <= buffer.size());
            decodePayload(buffer.data() + zv::tools::kPacketHeaderLength,
                          header.length - zv::tools::kPacketHeaderLength);
            break;
        case zv::tools::PacketRead::kKeepAlive:
            check(buffer[0] == 0 && buffer[1] == 0);
            break;
        case zv::tools::PacketRead::kMalformed:
            break;
    }
    return 0;
}
