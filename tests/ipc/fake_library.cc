/*
 * Works out the paths of the test and installed libraries and points the binding at one through
 * WZVIPC32_LIBRARY. Environment variables override the directories otherwise derived from this
 * program's own path. selectLibrary and unselectLibrary forget the current binding before they
 * change the variable, so the next bind starts from the new value. isLoaded and loadedFakeControl
 * ask the loader with RTLD_NOLOAD, so that looking at a library does not load it.
 */
#include "tests/ipc/fake_library.h"

#include <dlfcn.h>

#include <cstdlib>

#include "ipc/messaging_binding.h"
#include "platform/module.h"

namespace zv::ipc::testing {

std::string testBinaryDirectory() {
    if (const char* dir = std::getenv("ZV_TEST_HELPER_DIR")) {
        return dir;
    }
    std::string self;
    platform::executablePath(&self);
    return self.substr(0, self.rfind('/'));
}

std::string testLibraryDirectory() {
    return testBinaryDirectory();
}

std::string installedLibraryDirectory() {
    if (const char* dir = std::getenv("ZV_TEST_LIB_DIR")) {
        return dir;
    }
    // lib/ sits beside tests/ in the build tree.
    return testBinaryDirectory() + "/../lib";
}

std::string testLibraryPath(const std::string& target) {
    return testLibraryDirectory() + "/lib" + target + ".so";
}

std::string installedLibraryPath(const std::string& target) {
    return installedLibraryDirectory() + "/lib" + target + ".so";
}

void selectLibrary(const std::string& path) {
    resetMessagingBindingForTesting();
    setenv("WZVIPC32_LIBRARY", path.c_str(), 1);
}

bool isLoaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    // A dlopen that succeeds takes a reference even with RTLD_NOLOAD; kept, it would hold the
    // library in the process after the binding lets go.
    dlclose(handle);
    return true;
}

FakeMessagingState* loadedFakeControl(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return nullptr;
    }
    using Control = FakeMessagingState* (*)();
    auto control = reinterpret_cast<Control>(dlsym(handle, "FakeMessagingControl"));
    dlclose(handle);  // the binding keeps it loaded
    return control != nullptr ? control() : nullptr;
}

void unselectLibrary() {
    resetMessagingBindingForTesting();
    unsetenv("WZVIPC32_LIBRARY");
}

}  // namespace zv::ipc::testing
