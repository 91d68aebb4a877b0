// The programs and the module that the platform tests build and use: where
// they are, and running a program for what it prints.
#pragma once

#include <string>
#include <vector>

namespace zv::platform::test {

// name in the build's tests/ directory, where the test programs and test
// libraries are (ZV_TEST_HELPER_DIR, else ".").
std::string binaryPath(const std::string& name);

// name in the build's bin/ directory, where the installed programs are
// (ZV_TEST_BIN_DIR, else ".").
std::string installedProgramPath(const std::string& name);

// libzv_platform_test_module.so, beside the test programs.
std::string testModulePath();

// Runs the program at path with exactly these arguments after its path,
// reading its standard output into *output until it ends. Its exit status, or
// -1 when it could not be started (*output then untouched) or did not exit
// normally.
int runForOutput(const std::string& path, const std::vector<std::string>& arguments,
                 std::string* output);

}  // namespace zv::platform::test
