/*
 * Produces the login token, by drawing random bytes or reading a file, and later compares what a
 * client gives with it. makeToken and readTokenFile set the token only on success and explain a
 * failure in why. tokenMatches keeps no state and takes the expected token from its caller.
 */
#include "tools/zvweb/login_token.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zv::zvweb {
namespace {

constexpr size_t kTokenBytes = 32;
constexpr size_t kMinFileToken = 16;
constexpr size_t kMaxFileToken = 1024;

// Closes the descriptor on every return path of readTokenFile; a negative one from a failed open
// is skipped. It must not be copied, or the same descriptor would be closed twice.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

}  // namespace

bool makeToken(std::string* token, std::string* why) {
    uint8_t bytes[kTokenBytes];
    size_t have = 0;
    while (have < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // asks for the rest until all 32 are there.
        const ssize_t got = ::getrandom(bytes + have, sizeof bytes - have, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            *why = std::string("getrandom: ") + std::strerror(errno);
            return false;
        }
        have += static_cast<size_t>(got);
    }
    static const char kHex[] = "0123456789abcdef";
    token->clear();
    for (const uint8_t b : bytes) {
        // The high half goes first: 0xA7 becomes "a7".
        token->push_back(kHex[b >> 4]);
        token->push_back(kHex[b & 0xF]);
    }
    // A plain memset of an array that is not read again may be optimized away; OPENSSL_cleanse is
    // not.
    OPENSSL_cleanse(bytes, sizeof bytes);
    return true;
}

bool readTokenFile(const std::string& path, std::string* token, std::string* why) {
    FdCloser file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) {
        *why = "cannot open the token file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // Asks about the open descriptor, not the path, so the checks hold for the very file that is
    // read even if the path is replaced meanwhile.
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = "the token file " + path + " is not a regular file";
        return false;
    }
    // Any permission bit for group or others refuses the file: 0640 leaves 040 and fails, 0600 and
    // 0400 leave 0 and pass.
    if ((info.st_mode & 077) != 0) {
        *why = "the token file " + path +
               " can be read or changed by other users; make it 0600 (chmod 600)";
        return false;
    }
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            *why = "cannot read the token file " + path + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
        // The 2 leaves room for "\r\n" after a token of the greatest length. Past that, reading on
        // cannot turn a first line that is too long into a valid one.
        if (text.size() > kMaxFileToken + 2) {
            break;
        }
    }
    const size_t end = text.find('\n');
    if (end != std::string::npos) {
        text.resize(end);
    }
    // Done after the cut at the newline, so a line that ends in "\r\n" loses both characters.
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    if (text.size() < kMinFileToken || text.size() > kMaxFileToken) {
        OPENSSL_cleanse(text.data(), text.size());
        *why = "the token in " + path + " must have 16 to 1024 characters";
        return false;
    }
    for (const char c : text) {
        // Bytes from 0x80 up are refused whether char is signed or not: they are either negative,
        // and so below the space, or above 0x7F.
        if (c <= ' ' || c >= 0x7F) {
            OPENSSL_cleanse(text.data(), text.size());
            *why = "the token in " + path + " may hold only printable characters, no spaces";
            return false;
        }
    }
    *token = std::move(text);
    return true;
}

bool tokenMatches(const std::string& given, const std::string& token) {
    // Both sides hashed first: equal lengths for the comparison, whatever
    // was given.
    uint8_t a[SHA256_DIGEST_LENGTH];
    uint8_t b[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(given.data()), given.size(), a);
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), b);
    return CRYPTO_memcmp(a, b, sizeof a) == 0;
}

}  // namespace zv::zvweb
