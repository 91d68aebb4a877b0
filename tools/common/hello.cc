/*
 * Packs a hello into payload bytes, unpacks one, and compares a partner's with what this tool
 * speaks. The extra data carries no length of its own: it is whatever follows the name. Encoding
 * and decoding leave their output untouched when they return false.
 */
#include "tools/common/hello.h"

#include "tools/common/host_packet.h"
#include "tools/common/printable.h"

namespace zv::tools {

bool encodeHello(const Hello& hello, std::vector<uint8_t>* payload) {
    if (hello.protocol.size() > 255 ||
        2 + hello.protocol.size() + hello.extra.size() > kMaxPayloadLength) {
        return false;
    }
    payload->clear();
    payload->push_back(hello.version);
    payload->push_back(static_cast<uint8_t>(hello.protocol.size()));
    payload->insert(payload->end(), hello.protocol.begin(), hello.protocol.end());
    payload->insert(payload->end(), hello.extra.begin(), hello.extra.end());
    return true;
}

bool decodeHello(const uint8_t* payload, size_t length, Hello* hello) {
    // Testing length < 2 first keeps payload[1] readable and length - 2 from wrapping. With
    // payload[1] = 5, a length of 7 passes with empty extra and 6 fails.
    if (length < 2 || length - 2 < payload[1]) {
        return false;
    }
    const size_t nameLength = payload[1];
    hello->version = payload[0];
    hello->protocol.assign(reinterpret_cast<const char*>(payload + 2), nameLength);
    hello->extra.assign(payload + 2 + nameLength, payload + length);
    return true;
}

std::string checkHello(const Hello& partner, const std::string& protocol, uint8_t version) {
    if (partner.protocol != protocol) {
        return "the partner speaks \"" + printable(partner.protocol) + "\", not \"" + protocol +
               "\"";
    }
    if (partner.version != version) {
        return "the partner speaks " + protocol + " version " + std::to_string(partner.version) +
               ", this is version " + std::to_string(version);
    }
    return {};
}

}  // namespace zv::tools
