// Module handles, run-time loading, symbols and the error mode.
#include "platform/module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/tick.h"
#include "tests/platform/test_programs.h"

namespace zv::platform {
namespace {

using test::testModulePath;

// Checks how module names become file names and handles, and how a handle leads back to a path, to
// symbols and to a count of loads. The cases reach one module by name, by an address inside it or
// by path, and expect the same handle each time. Loaded modules and the error mode belong to the
// whole process, so the load test frees what it loaded and the error-mode test puts the mode back
// to 0.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Supplies an address that lies in the test executable itself; the return value plays no part.
int functionInTheProgram() {
    return 1;
}

// The name is lower-cased, loses a ".DLL" ending in either case, and is put between "lib" and
// ".so": "WZVIPC32.DLL" gives "wzvipc32", then "libwzvipc32.so". A bare ".DLL" leaves an empty
// stem, hence "lib.so".
TEST(ModuleTest, ModuleNamesMapToFileNames) {
    struct Case {
        const char* module;
        const char* file;
    };
    const Case cases[] = {
        {"KADZV32", "libkadzv32.so"},
        {"WZVIPC32.DLL", "libwzvipc32.so"},
        {"wzvipc32.dll", "libwzvipc32.so"},
        {"Mixed.Dll", "libmixed.so"},
        {"name.dllx", "libname.dllx.so"},  // only a whole ".DLL" suffix goes
        {".DLL", "lib.so"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(moduleFileNameFor(c.module), c.file) << c.module;
    }
}

TEST(ModuleTest, OwnLibraryByNameAndByAddress) {
    const ModuleHandle byName = moduleHandle("ZVPLATFORM");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(moduleHandle("zvplatform.dll"), byName);
    EXPECT_EQ(moduleHandle("libzvplatform.so"), byName);  // a file name works too
    // This holds while tickCount is linked from the shared library; built into the test program,
    // its address would belong to another module.
    EXPECT_EQ(moduleHandleContaining(reinterpret_cast<const void*>(&tickCount)), byName);
    std::string path;
    ASSERT_TRUE(moduleFilePath(byName, &path));
    // The slash in the tail makes the whole file name match, while the build directory may vary.
    EXPECT_TRUE(endsWith(path, "/libzvplatform.so")) << path;
}

TEST(ModuleTest, UnknownModulesHaveNoHandle) {
    EXPECT_EQ(moduleHandle("NOSUCHMODULE"), nullptr);
    EXPECT_EQ(moduleHandle(""), nullptr);
    EXPECT_EQ(moduleHandleContaining(nullptr), nullptr);
    std::string path = "untouched";
    EXPECT_FALSE(moduleFilePath(nullptr, &path));
    int notAModule = 0;
    // A local's address is not null but belongs to no module, so the handle itself has to be
    // checked, not just compared with null.
    EXPECT_FALSE(moduleFilePath(&notAModule, &path));
    EXPECT_EQ(path, "untouched");
}

TEST(ModuleTest, TheMainProgram) {
    // A null name means the main program, unlike the empty name, which finds nothing.
    const ModuleHandle program = moduleHandle(nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(moduleHandleContaining(reinterpret_cast<const void*>(&functionInTheProgram)),
              program);
    std::string path;
    std::string exe;
    ASSERT_TRUE(moduleFilePath(program, &path));
    ASSERT_TRUE(executablePath(&exe));
    EXPECT_EQ(path, exe);
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    ASSERT_GT(length, 0);
    // readlink adds no terminator, so the string takes its length from the return value.
    EXPECT_EQ(exe, std::string(buffer, static_cast<size_t>(length)));
}

TEST(ModuleTest, ALibraryLoadedByPath) {
    EXPECT_EQ(moduleHandle("ZV_PLATFORM_TEST_MODULE"), nullptr);  // not loaded yet
    const ModuleHandle module = loadLibrary(testModulePath().c_str());
    ASSERT_NE(module, nullptr) << lastLoadError();
    EXPECT_EQ(moduleHandle("ZV_PLATFORM_TEST_MODULE"), module);
    EXPECT_EQ(moduleHandle("libzv_platform_test_module.so"), module);
    void* symbol = symbolAddress(module, "zvTestModuleAnswer");
    ASSERT_NE(symbol, nullptr);
    // The cast must match the function's real signature, and the module must still be loaded
    // during the call.
    EXPECT_EQ(reinterpret_cast<int (*)()>(symbol)(), 42);
    EXPECT_EQ(moduleHandleContaining(symbol), module);
    EXPECT_EQ(symbolAddress(module, "noSuchSymbol"), nullptr);
    EXPECT_EQ(symbolAddress(module, nullptr), nullptr);
    EXPECT_EQ(symbolAddress(nullptr, "malloc"), nullptr);  // no module is not "everywhere"
    std::string path;
    ASSERT_TRUE(moduleFilePath(module, &path));
    EXPECT_EQ(path, testModulePath());
    // A second load counts a reference: the first free keeps it loaded.
    const ModuleHandle again = loadLibrary(testModulePath().c_str());
    EXPECT_EQ(again, module);
    EXPECT_TRUE(freeLibrary(again));
    EXPECT_EQ(moduleHandle("ZV_PLATFORM_TEST_MODULE"), module);
    // Two loads need two frees. This one drops the last reference, so the name stops resolving and
    // symbol must not be used from here on.
    EXPECT_TRUE(freeLibrary(module));
    EXPECT_EQ(moduleHandle("ZV_PLATFORM_TEST_MODULE"), nullptr);
    EXPECT_FALSE(freeLibrary(nullptr));
}

TEST(ModuleTest, AFailedLoadSaysWhy) {
    const std::string missing = "/nonexistent/dir/libzv_missing.so";
    EXPECT_EQ(loadLibrary(missing.c_str()), nullptr);
    EXPECT_NE(lastLoadError().find("libzv_missing.so"), std::string::npos) << lastLoadError();
    EXPECT_EQ(loadLibrary(nullptr), nullptr);
    EXPECT_FALSE(lastLoadError().empty());
}

TEST(ModuleTest, ErrorModeKeepsTheSavedValue) {
    EXPECT_EQ(errorMode(), 0u);  // initially 0
    EXPECT_EQ(setErrorMode(0x8001), 0u);
    EXPECT_EQ(errorMode(), 0x8001u);
    // The loading code's pattern: set while loading, then restore what was saved.
    const uint32_t saved = setErrorMode(0x0001);
    EXPECT_EQ(saved, 0x8001u);
    EXPECT_EQ(loadLibrary("/nonexistent/libzv_missing.so"), nullptr);
    // Getting 0x0001 back also shows that the failed load in between left the mode alone.
    EXPECT_EQ(setErrorMode(saved), 0x0001u);
    EXPECT_EQ(errorMode(), 0x8001u);
    // Back to the initial value, so a repeated run in the same process passes the first check
    // again.
    setErrorMode(0);
}

}  // namespace
}  // namespace zv::platform
