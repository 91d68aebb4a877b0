/*
 * Tells which kind of NATS credentials a text holds, and converts user nkey seeds to and from
 * their base32 text. credentialsKind() only finds a line shaped like a seed; userPublicKey() then
 * decodes it, verifies prefix and checksum, and derives the Ed25519 public key. userSeedText()
 * goes the other way, from 32 raw bytes to text. Buffers of decoded seed bytes are wiped before
 * return.
 */
#include "messaging/zvipcd/nats_credentials.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <vector>

namespace zv::zvipcd {
namespace {

constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// The shift puts the value in the top five bits, which make the first base32 letter: kBase32[18]
// is 'S'.
constexpr uint8_t kPrefixSeed = 18 << 3;  // 'S'
constexpr uint8_t kPrefixUser = 20 << 3;  // 'U'
constexpr size_t kSeedLetters = 58;       // 2 prefix bytes, 32 seed bytes, 2 checksum bytes

// CRC-16/XMODEM, as nkeys check their bytes.
uint16_t crc16(const uint8_t* data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint16_t>(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                      : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

// Writes no padding. A seed's 36 bytes are 288 bits: 57 full letters, with 3 bits left that are
// shifted up to fill a 58th.
std::string encode(const std::vector<uint8_t>& bytes) {
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (uint8_t byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            out.push_back(kBase32[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    if (bits > 0) {
        out.push_back(kBase32[(buffer << (5 - bits)) & 31]);
    }
    return out;
}

// Accepts upper case only and no padding. 58 letters carry 290 bits, giving 36 bytes; the 2 spare
// bits are dropped. On false, bytes may be partly filled.
bool decode(std::string_view text, std::vector<uint8_t>* bytes) {
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= '2' && c <= '7') {
            value = c - '2' + 26;
        }
        if (value < 0) {
            return false;
        }
        buffer = (buffer << 5) | static_cast<uint32_t>(value);
        bits += 5;
        if (bits >= 8) {
            bytes->push_back(static_cast<uint8_t>(buffer >> (bits - 8)));
            bits -= 8;
        }
    }
    return true;
}

void appendChecksum(std::vector<uint8_t>* bytes) {
    const uint16_t crc = crc16(bytes->data(), bytes->size());
    // Low byte first, the order in which userPublicKey() puts the checksum together again.
    bytes->push_back(static_cast<uint8_t>(crc));
    bytes->push_back(static_cast<uint8_t>(crc >> 8));
}

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    return line;
}

}  // namespace

std::string userSeedText(const uint8_t raw[32]) {
    // The two prefixes share these bytes: 144 | 5 = 149, then 0. Read five bits at a time they
    // begin with 18 and 20, so the text starts with "SU".
    std::vector<uint8_t> bytes{static_cast<uint8_t>(kPrefixSeed | (kPrefixUser >> 5)),
                               static_cast<uint8_t>((kPrefixUser & 31) << 3)};
    bytes.insert(bytes.end(), raw, raw + 32);
    appendChecksum(&bytes);
    std::string text = encode(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return text;
}

bool userPublicKey(std::string_view seed, std::string* publicKey) {
    std::vector<uint8_t> bytes;
    // Room for all 36 bytes up front: a growing vector would leave copies of the seed in freed
    // memory that the wipe below does not reach.
    bytes.reserve(40);
    // The size tests come first, as the later ones index up to bytes[35].
    bool ok = seed.size() == kSeedLetters && decode(seed, &bytes) && bytes.size() == 36 &&
              bytes[0] == (kPrefixSeed | (kPrefixUser >> 5)) &&
              bytes[1] == ((kPrefixUser & 31) << 3) &&
              crc16(bytes.data(), 34) == (bytes[34] | (bytes[35] << 8));
    if (ok) {
        EVP_PKEY* key =
            EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes.data() + 2, 32);
        // Byte 0 is kept for the prefix. With the checksum this makes 35 bytes, exactly 56
        // letters.
        std::vector<uint8_t> pub(33);
        size_t length = 32;
        ok = key != nullptr && EVP_PKEY_get_raw_public_key(key, pub.data() + 1, &length) == 1 &&
             length == 32;
        EVP_PKEY_free(key);
        if (ok) {
            pub[0] = kPrefixUser;
            appendChecksum(&pub);
            *publicKey = encode(pub);
        }
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return ok;
}

CredentialsKind credentialsKind(std::string_view text, std::string* seed) {
    // Looked for first, because a user credentials file also holds a seed line and would otherwise
    // pass for a bare seed. seed is left untouched here.
    if (text.find("-----BEGIN NATS USER JWT-----") != std::string_view::npos) {
        return CredentialsKind::kUserJwt;
    }
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // Without a newline the rest of the text is the last line, and removing it ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.size() == kSeedLetters && line.substr(0, 2) == "SU") {
            *seed = std::string(line);
            return CredentialsKind::kUserSeed;
        }
    }
    return CredentialsKind::kNone;
}

}  // namespace zv::zvipcd
