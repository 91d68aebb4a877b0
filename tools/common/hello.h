// The first packet of each side of a session (kind kKindHello): which
// protocol the sender speaks, its version, and data of the tool's own.
//
// Payload: u8 version, u8 n, n bytes of protocol name, then the tool's data.
// The calling side sends its hello first; the answering side answers with
// its own once it has taken the caller's (it has no partner before that).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zv::tools {

struct Hello {
    uint8_t version = 0;
    std::string protocol;        // e.g. "zvcat", at most 255 bytes
    std::vector<uint8_t> extra;  // the tool's own data
};

// The payload of a hello packet. False when the protocol name is longer than
// 255 bytes or the whole would not fit a packet.
bool encodeHello(const Hello& hello, std::vector<uint8_t>* payload);

// Reads a hello payload. False when it is shorter than its name says.
bool decodeHello(const uint8_t* payload, size_t length, Hello* hello);

// Checks the partner's hello against what this tool speaks. Empty when it
// matches, else a sentence for the user.
std::string checkHello(const Hello& partner, const std::string& protocol, uint8_t version);

}  // namespace zv::tools
