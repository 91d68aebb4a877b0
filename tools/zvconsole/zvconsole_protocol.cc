/*
 * Turns zvconsole's hello, window size, shell end and byte runs into packets and back. The
 * encoders size their own output, while the decoders check the length before they read, and on
 * false leave the result untouched. Senders split long input by maxChunk before they call
 * buildBytesPacket.
 */
#include "tools/zvconsole/zvconsole_protocol.h"

#include "tools/common/byte_order.h"
#include "tools/common/host_packet.h"

namespace zv::zvconsole {

tools::SessionCore::Protocol sessionProtocol(const std::string& partner) {
    const std::string notHello = "the " + partner + "'s first packet is not a hello";
    return {kProtocolName, kProtocolVersion, notHello, notHello};
}

std::vector<uint8_t> encodeConsoleHello(const ConsoleHello& hello) {
    // The length travels in one byte, so a TERM of 300 bytes is cut to its first 255.
    const size_t termLength = hello.term.size() > 255 ? 255 : hello.term.size();
    std::vector<uint8_t> data(5 + termLength);
    tools::putU16(data.data(), hello.size.rows);
    tools::putU16(data.data() + 2, hello.size.columns);
    data[4] = static_cast<uint8_t>(termLength);
    for (size_t i = 0; i < termLength; ++i) {
        data[5 + i] = static_cast<uint8_t>(hello.term[i]);
    }
    return data;
}

bool decodeConsoleHello(const uint8_t* data, size_t length, ConsoleHello* hello) {
    // Testing for 5 first keeps length - 5 from wrapping round. With data[4] == 5 ("xterm") at
    // least 10 bytes are needed; bytes beyond the name are ignored.
    if (length < 5 || length - 5 < data[4]) {
        return false;
    }
    hello->size.rows = tools::getU16(data);
    hello->size.columns = tools::getU16(data + 2);
    hello->term.assign(reinterpret_cast<const char*>(data + 5), data[4]);
    return true;
}

std::vector<uint8_t> buildResizePacket(TerminalSize size) {
    uint8_t payload[4];
    tools::putU16(payload, size.rows);
    tools::putU16(payload + 2, size.columns);
    std::vector<uint8_t> packet;
    tools::buildPacket(kKindResize, payload, sizeof payload, false, &packet);
    return packet;
}

bool readResize(const uint8_t* payload, size_t length, TerminalSize* size) {
    if (length != 4) {
        return false;
    }
    size->rows = tools::getU16(payload);
    size->columns = tools::getU16(payload + 2);
    return true;
}

std::vector<uint8_t> buildExitPacket(ShellEnd end) {
    uint8_t payload[5];
    payload[0] = end.signalled ? 1 : 0;
    // The cast keeps the bit pattern, so a value of -1 travels as 0xFFFFFFFF and readExit's cast
    // turns it back into -1.
    tools::putU32(payload + 1, static_cast<uint32_t>(end.value));
    std::vector<uint8_t> packet;
    tools::buildPacket(kKindExit, payload, sizeof payload, false, &packet);
    return packet;
}

bool readExit(const uint8_t* payload, size_t length, ShellEnd* end) {
    // A flag other than 0 or 1 is refused rather than read as "signalled".
    if (length != 5 || payload[0] > 1) {
        return false;
    }
    end->signalled = payload[0] == 1;
    end->value = static_cast<int32_t>(tools::getU32(payload + 1));
    return true;
}

// Both limits count the whole packet, so the header's length comes off to leave the room for
// payload.
size_t maxChunk(uint8_t kind) {
    // Screen output is marked for compression, which the library applies
    // only to packets up to kCompressiblePacketLimit.
    return (kind == kKindScreen ? tools::kCompressiblePacketLimit : tools::kMaxPacketLength) -
           tools::kPacketHeaderLength;
}

std::vector<uint8_t> buildBytesPacket(uint8_t kind, const uint8_t* bytes, size_t length) {
    std::vector<uint8_t> packet;
    tools::buildPacket(kind, bytes, length, kind == kKindScreen, &packet);
    return packet;
}

std::vector<uint8_t> buildEmptyPacket(uint8_t kind) {
    std::vector<uint8_t> packet;
    tools::buildPacket(kind, nullptr, 0, false, &packet);
    return packet;
}

bool isAcceptableTerm(const std::string& term) {
    if (term.empty() || term.size() > 64) {
        return false;
    }
    for (const char c : term) {
        // Spelling out the ASCII ranges keeps the answer independent of the locale; a '/' or any
        // byte above 127 fails.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '+' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace zv::zvconsole
