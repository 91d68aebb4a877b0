// What a nats_credentials file may hold, and the NATS user nkeys in it.
//
// The file is either a NATS credentials file (a user JWT and its nkey seed
// between the "-----BEGIN ... -----" lines the NATS tools write), or a user
// nkey seed alone ("SU" and 56 more base32 letters on a line of its own).
// For a seed alone the client needs the public key too; it is derived here
// (Ed25519, OpenSSL). Seeds are secrets: nothing here logs them, and the
// copies made are wiped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::zvipcd {

enum class CredentialsKind {
    kUserJwt,   // a JWT and its seed
    kUserSeed,  // a user nkey seed alone
    kNone,      // neither
};

// What the text of a credentials file holds; *seed gets the seed of a
// kUserSeed file.
CredentialsKind credentialsKind(std::string_view text, std::string* seed);

// The public key ("U" and 55 letters) of a user nkey seed; false when the
// text is not one (its letters, its length, its prefixes or its checksum).
bool userPublicKey(std::string_view seed, std::string* publicKey);

// The seed text of 32 raw seed bytes (the inverse of what userPublicKey
// reads; the tests make their users with it).
std::string userSeedText(const uint8_t raw[32]);

}  // namespace zv::zvipcd
