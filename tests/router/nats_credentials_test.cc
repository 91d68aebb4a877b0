// The user nkeys a nats_credentials file may hold.
#include <gtest/gtest.h>

#include <cstring>

#include "messaging/zvipcd/nats_credentials.h"

namespace zv::zvipcd {
namespace {

// Fills all 32 raw bytes with one value, so equal fills give the same seed text on every call.
// Cases can then cut or damage a seed, or derive its key twice, without storing one.
std::string seedOf(uint8_t fill) {
    uint8_t raw[32];
    std::memset(raw, fill, sizeof raw);
    return userSeedText(raw);
}

TEST(NatsCredentialsTest, SeedGivesItsPublicKey) {
    const std::string seed = seedOf(7);
    // Two prefix bytes, 32 seed bytes and a two-byte checksum are 288 bits, which take 58 base32
    // characters. The public key has one prefix byte, so 280 bits give 56.
    EXPECT_EQ(seed.size(), 58u);
    EXPECT_EQ(seed.substr(0, 2), "SU");
    std::string first;
    ASSERT_TRUE(userPublicKey(seed, &first));
    EXPECT_EQ(first.size(), 56u);
    EXPECT_EQ(first[0], 'U');
    std::string again;
    ASSERT_TRUE(userPublicKey(seed, &again));
    EXPECT_EQ(first, again);
    std::string other;
    ASSERT_TRUE(userPublicKey(seedOf(8), &other));
    EXPECT_NE(first, other);
}

struct BadSeed {
    const char* label;
    std::string seed;
};

// Listed by its case name, not by its bytes.
void PrintTo(const BadSeed& c, std::ostream* out) {
    *out << c.label;
}

class NatsCredentialsBadSeedTest : public ::testing::TestWithParam<BadSeed> {};

// A refused seed must also leave the output as it was, so the key starts with a marker that no
// result could equal.
TEST_P(NatsCredentialsBadSeedTest, Refused) {
    std::string key = "untouched";
    EXPECT_FALSE(userPublicKey(GetParam().seed, &key));
    EXPECT_EQ(key, "untouched");
}

std::string changed(std::string text, size_t at, char c) {
    text[at] = c;
    return text;
}

// Each entry spoils a seed in its own way. Checksum picks B when the character is already A, so
// the text really changes; 1 is outside the base32 alphabet; AccountSeed turns SU into SA.
INSTANTIATE_TEST_SUITE_P(
    Cases, NatsCredentialsBadSeedTest,
    ::testing::Values(BadSeed{"Empty", ""}, BadSeed{"Short", seedOf(1).substr(0, 57)},
                      BadSeed{"Long", seedOf(1) + "A"},
                      BadSeed{"Checksum", changed(seedOf(1), 20, seedOf(1)[20] == 'A' ? 'B' : 'A')},
                      BadSeed{"LowerCase", changed(seedOf(1), 30, 'a')},
                      BadSeed{"NotBase32", changed(seedOf(1), 30, '1')},
                      BadSeed{"AccountSeed", changed(seedOf(1), 1, 'A')}),
    [](const ::testing::TestParamInfo<BadSeed>& info) { return info.param.label; });

TEST(NatsCredentialsTest, KindOfFile) {
    std::string seed;
    const std::string nkey = seedOf(3);
    // The comment line, the indent and the CR LF must not end up in the seed.
    EXPECT_EQ(credentialsKind("# a user of the fleet\n  " + nkey + "\r\n", &seed),
              CredentialsKind::kUserSeed);
    EXPECT_EQ(seed, nkey);
    // This file holds a seed as well, yet the JWT decides the kind.
    EXPECT_EQ(credentialsKind("-----BEGIN NATS USER JWT-----\neyJ0\n------END NATS USER "
                              "JWT------\n-----BEGIN USER NKEY SEED-----\n" +
                                  nkey + "\n------END USER NKEY SEED------\n",
                              &seed),
              CredentialsKind::kUserJwt);
    EXPECT_EQ(credentialsKind("password hunter2\n", &seed), CredentialsKind::kNone);
    EXPECT_EQ(credentialsKind("", &seed), CredentialsKind::kNone);
}

}  // namespace
}  // namespace zv::zvipcd
