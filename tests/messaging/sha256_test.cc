// SHA-256 against the published test vectors, across the padding boundaries.
#include "messaging/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::messaging {
namespace {

// Each byte becomes two lower-case digits, high half first, so 0x0a gives "0a" with its zero kept.
// The text can then be compared directly with the expected strings.
std::string hex(const Sha256Digest& digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0xf];
    }
    return text;
}

// The size is handed over separately, so no terminator is hashed and the empty text goes in as
// length 0.
std::string digestOf(const std::string& text) {
    return hex(sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Padding adds at least 9 bytes, one marker and an 8-byte length. 56 + 9 = 65 therefore needs a
// second block, while a million bytes are exactly 15625 blocks and the padding gets a block of its
// own.
TEST(Sha256, PublishedVectors) {
    const struct {
        const char* what;
        std::string input;
        const char* digest;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"one block", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"56 bytes: the length spills into a second block",
         "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"112 bytes over two blocks",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mn"
         "opqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"a million bytes", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // EXPECT rather than ASSERT lets the remaining vectors run after a mismatch.
    for (const auto& c : cases) {
        EXPECT_EQ(digestOf(c.input), c.digest) << c.what;
    }
}

// Worked sums: 55 + 9 = 64 and 119 + 9 = 128 just fit, while 120 + 9 = 129 opens a third block.
TEST(Sha256, LengthsAroundTheBlockBoundaries) {
    // 55 bytes still take the length in their own block, 56 to 63 do not; 64
    // fill it exactly; 119 and 120 are the same boundaries one block on.
    const struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {63, "75220b47218278e656f2013bb8f0c455a25eaf01e86c64924e9d48d89776d6f2"},
        {64, "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
        {65, "9537c5fdf120482f7d58d25e9ed583f52c02b4e304ea814db1633ad565aed7e9"},
        {119, "000b48d4edf0fa7bee3c6236ecd2785baa5db4eeb8bb54341b029e0d9fa5fb0c"},
        {120, "13f05a0b594787f5ecd315edc96141bd3243203d1b7d4f0836f37308b276ba98"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digestOf(std::string(c.length, 'x')), c.digest) << c.length << " bytes";
    }
}

}  // namespace
}  // namespace zv::messaging
