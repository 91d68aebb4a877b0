// zvweb's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv::zvweb {

struct Options {
    bool help = false;
    std::string host = "127.0.0.1";  // an IP address (no names: nothing to resolve)
    uint16_t port = 8470;            // 0: any free port (the address printed tells which)
    std::string tokenFile;           // empty: a fresh token is made
    std::string certificate;         // both or neither: TLS
    std::string key;
};

const char* usageText();

// False with *why when the arguments are not understood. A --listen address
// that is not loopback is refused without --certificate and --key.
bool parseOptions(const std::vector<std::string>& arguments, Options* options, std::string* why);

}  // namespace zv::zvweb
