// The library's string table, loaded by id through the platform's string
// loader from the loaded libkadzv32.so, the way the prompt and the host read it.
#include <gtest/gtest.h>

#include <string>

#include "platform/module.h"
#include "platform/string_table.h"
#include "tests/consent/test_paths.h"

namespace {

using zv::platform::ModuleHandle;

struct Expected {
    uint32_t id;
    const char* text;
};

// The product's texts, UTF-8, byte for byte.
// clang-format off
const Expected kExpected[] = {
    {5000, "リモート・アクセス要求"},
    {5001, "リモート・マネージャーがこのワークステーションのリモート・コンソール引継ぎを要求しています。このアクセスを許可しますか? (この要求は %d 秒でタイムアウトになり拒否されます。)"},
    {5100, "リモート・アクセス障害"},
    {5101, "クライアントがリモート コンソール引継ぎを拒否しました。このセッションは終了します。"},
    {5102, "リモート・システムでコンソール引継ぎ要求に対する応答がありません。このセッションは終了します。"},
    {5200, "リモート・アクセス・エラー"},
    {5201, "GLTの初期化が使用不可 : 宛先システムがすでにアクティブの可能性があります。"},
    {5300, "状態"},
    {5301, "キーストローク"},
    {5302, "アクティブ"},
    {5303, "保留中"},
    {5304, "モニター"},
    {5305, "中断"},
    {5306, "終了"},
    {5307, "使用中"},
    {5308, "ローカル"},
    {5309, "リモート"},
};
// clang-format on

class LibraryStrings : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(consent_test::loadTransportLibrary(), nullptr) << zv::platform::lastLoadError();
    }

    static ModuleHandle module() { return zv::platform::moduleHandle("KADZV32"); }
};

TEST_F(LibraryStrings, ModuleIsFoundByItsName) {
    ASSERT_NE(module(), nullptr);
    std::string path;
    ASSERT_TRUE(zv::platform::moduleFilePath(module(), &path));
    EXPECT_NE(path.find("libkadzv32.so"), std::string::npos) << path;
}

TEST_F(LibraryStrings, EveryStringHasTheProductText) {
    ASSERT_NE(module(), nullptr);
    for (const Expected& row : kExpected) {
        SCOPED_TRACE(row.id);
        char buffer[1024];
        int copied = zv::platform::loadString(module(), row.id, buffer, sizeof buffer);
        ASSERT_GT(copied, 0);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(copied)), std::string(row.text));
        EXPECT_EQ(buffer[copied], '\0');
    }
}

// The prompt reads its caption into 256 bytes and its body format into 512:
// both must arrive whole.
TEST_F(LibraryStrings, PromptStringsFitThePromptBuffers) {
    ASSERT_NE(module(), nullptr);
    char caption[256];
    char body[512];
    EXPECT_EQ(zv::platform::loadString(module(), 5000, caption, sizeof caption),
              static_cast<int>(std::string(kExpected[0].text).size()));
    EXPECT_EQ(zv::platform::loadString(module(), 5001, body, sizeof body),
              static_cast<int>(std::string(kExpected[1].text).size()));
    EXPECT_STREQ(caption, kExpected[0].text);
    EXPECT_STREQ(body, kExpected[1].text);
}

TEST_F(LibraryStrings, IdsOutsideTheTableAreNotFound) {
    ASSERT_NE(module(), nullptr);
    for (uint32_t id : {0u, 4999u, 5002u, 5099u, 5103u, 5199u, 5202u, 5299u, 5310u, 65535u}) {
        SCOPED_TRACE(id);
        char buffer[64] = "untouched";
        EXPECT_EQ(zv::platform::loadString(module(), id, buffer, sizeof buffer), 0);
    }
}

// The table belongs to libkadzv32.so, not to whoever asks.
TEST_F(LibraryStrings, OtherModulesDoNotSeeTheTable) {
    static const int anchor = 0;
    ModuleHandle self = zv::platform::moduleHandleContaining(&anchor);
    ASSERT_NE(self, nullptr);
    ASSERT_NE(self, module());
    char buffer[64];
    EXPECT_EQ(zv::platform::loadString(self, 5000, buffer, sizeof buffer), 0);
}

}  // namespace
