// String tables: registration by module and loading with UTF-8-safe cutting.
#include "platform/string_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/platform/test_programs.h"

namespace zv::platform {
namespace {

using test::testModulePath;

// Loads the test module, whose table registers itself, for one test.
class LoadedModule : public ::testing::Test {
  protected:
    // A fatal failure here skips the test body, but TearDown still runs.
    void SetUp() override {
        module_ = loadLibrary(testModulePath().c_str());
        ASSERT_NE(module_, nullptr) << lastLoadError();
    }
    // The handle is null after a failed load, or when a test freed the module itself and did not
    // load it again.
    void TearDown() override {
        if (module_ != nullptr) {
            freeLibrary(module_);
        }
    }
    // The size may be at most 64, the length of the buffer. The '#' filling makes a missing
    // terminator show, since no zero byte is there beforehand. With size 0 nothing may be written,
    // so the terminator is not looked for.
    std::string load(uint32_t id, int size) {
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        const int length = loadString(module_, id, buffer, size);
        EXPECT_GE(length, 0);
        if (size > 0) {
            EXPECT_EQ(buffer[length], '\0');
            EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(length));
        }
        return std::string(buffer, static_cast<size_t>(length));
    }
    ModuleHandle module_ = nullptr;
};

TEST_F(LoadedModule, LoadsTheModulesOwnStrings) {
    EXPECT_EQ(load(1, 64), "plain");
    EXPECT_EQ(load(9999, 64), "");  // no such string
    EXPECT_EQ(load(1, 0), "");      // no room at all
    EXPECT_EQ(loadString(module_, 1, nullptr, 16), 0);
}

TEST_F(LoadedModule, CutsNeverSplitACharacter) {
    const std::string ri = "\xE3\x83\xAA", mo = "\xE3\x83\xA2", o = "\xE3\x83\xBC",
                      to = "\xE3\x83\x88";
    struct Case {
        uint32_t id;
        int size;
        std::string expected;
    };
    // The size counts bytes and includes the terminator. String 2 has four characters of three
    // bytes, so it needs 13. Size 11 leaves 10 bytes, room for three whole characters (9); size 9
    // leaves 8, room for two (6). String 4 is a single four-byte character, so size 4 leaves 3
    // bytes and gives an empty result.
    const Case cases[] = {
        {2, 13, ri + mo + o + to},  // exactly fits with its terminator
        {2, 12, ri + mo + o},
        {2, 11, ri + mo + o},
        {2, 10, ri + mo + o},
        {2, 9, ri + mo},
        {2, 4, ri},
        {2, 3, ""},
        {3, 5, "a\xC3\xA9z"},
        {3, 4, "a\xC3\xA9"},
        {3, 3, "a"},
        {3, 2, "a"},
        {4, 5, "\xF0\x9F\x98\x80"},
        {4, 4, ""},
        {1, 3, "pl"},  // ASCII is cut anywhere
        {1, 1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(load(c.id, c.size), c.expected) << "id " << c.id << " size " << c.size;
    }
}

TEST_F(LoadedModule, AnUnloadedModulesTableIsGone) {
    ASSERT_TRUE(freeLibrary(module_));
    // Cleared so that TearDown does not free the module a second time if the reload fails.
    module_ = nullptr;
    char buffer[16];
    // With the module gone the name gives a null handle, and loading from that yields 0.
    EXPECT_EQ(loadString(moduleHandle("ZV_PLATFORM_TEST_MODULE"), 1, buffer, sizeof buffer), 0);
    // Loaded again, it registers again.
    module_ = loadLibrary(testModulePath().c_str());
    ASSERT_NE(module_, nullptr);
    EXPECT_EQ(load(1, 16), "plain");
}

const StringResource kProgramStrings[] = {{5000, "caption"}, {5001, "body %d"}};
const StringResource kReplacement[] = {{5000, "other caption"}};

TEST(StringTableTest, TheProgramsOwnTableCanBeReplacedAndRemoved) {
    const ModuleHandle program = moduleHandle(nullptr);
    char buffer[32];
    EXPECT_EQ(loadString(program, 5000, buffer, sizeof buffer), 0);
    // The first argument is an address inside the registering module; here it lies in the program,
    // so the strings appear under the program's handle. The last argument is the number of
    // entries.
    ASSERT_TRUE(registerStringTable(&kProgramStrings, kProgramStrings, 2));
    // The result is the length without the terminator, 7 for "body %d", whose placeholder is
    // copied as it stands.
    EXPECT_EQ(loadString(program, 5001, buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "body %d");
    ASSERT_TRUE(registerStringTable(&kReplacement, kReplacement, 1));  // same module: replaced
    EXPECT_EQ(loadString(program, 5000, buffer, sizeof buffer), 13);
    EXPECT_STREQ(buffer, "other caption");
    // Replacing does not merge: 5001 was in the first table alone and is gone.
    EXPECT_EQ(loadString(program, 5001, buffer, sizeof buffer), 0);
    unregisterStringTable(&kReplacement);
    // Removing the replacement does not bring the first table back.
    EXPECT_EQ(loadString(program, 5000, buffer, sizeof buffer), 0);
    EXPECT_FALSE(registerStringTable(nullptr, kProgramStrings, 2));
    EXPECT_FALSE(registerStringTable(&kProgramStrings, nullptr, 0));
    EXPECT_EQ(loadString(nullptr, 5000, buffer, sizeof buffer), 0);
}

}  // namespace
}  // namespace zv::platform
