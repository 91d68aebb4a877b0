/*
 * Derives a node's two socket addresses from its name: the name's SHA-256 is cut to a hex token,
 * which then follows either the socket directory or an abstract-namespace prefix.
 */
#include "tests/messaging/socket_paths.h"

#include "messaging/sha256.h"
#include "messaging/socket_directory.h"

namespace zv::messaging::test {

std::string tokenOf(const std::string& name) {
    static const char kHex[] = "0123456789abcdef";
    const Sha256Digest digest = sha256(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    std::string token;
    // Half of the 32-byte digest gives the 32 digits.
    for (size_t i = 0; i < 16; ++i) {
        token += kHex[digest[i] >> 4];
        token += kHex[digest[i] & 0xf];
    }
    return token;
}

std::string dataPath(const std::string& name) {
    return socketDirectory() + "/" + tokenOf(name);
}

std::string claimPath(const std::string& name) {
    // The explicit length 8 keeps the leading NUL, at which a plain C string would end.
    return std::string("\0wzvipc/", 8) + tokenOf(name);
}

}  // namespace zv::messaging::test
