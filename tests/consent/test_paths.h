// Where the tests find the project's binaries: the build's tests/ (the test
// programs, among them consent_box_helper) and lib/ (the installed
// libraries), from ZV_TEST_HELPER_DIR and ZV_TEST_LIB_DIR when CTest sets
// them, else beside the running test program and in ../lib.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/module.h"

namespace consent_test {

inline std::string testProgramDir() {
    std::string path;
    if (!zv::platform::executablePath(&path)) {
        return ".";
    }
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

inline std::string binDir() {
    const char* dir = std::getenv("ZV_TEST_HELPER_DIR");
    return dir != nullptr && *dir != '\0' ? dir : testProgramDir();
}

inline std::string libDir() {
    const char* dir = std::getenv("ZV_TEST_LIB_DIR");
    return dir != nullptr && *dir != '\0' ? dir : testProgramDir() + "/../lib";
}

// Loads libkadzv32.so once for the process (kept loaded); nullptr on failure.
inline zv::platform::ModuleHandle loadTransportLibrary() {
    static zv::platform::ModuleHandle library =
        zv::platform::loadLibrary((libDir() + "/libkadzv32.so").c_str());
    return library;
}

}  // namespace consent_test
