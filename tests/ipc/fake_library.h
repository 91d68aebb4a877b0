// Binding the fake messaging libraries in the IPC tests (fake_messaging.h).
#pragma once

#include <string>

#include "tests/ipc/fake_messaging.h"

namespace zv::ipc::testing {

// The build's tests/ directory, where the test programs (ipc_peer) and the
// fake libraries are (ZV_TEST_HELPER_DIR, else this program's directory),
// and its lib/ directory of installed libraries (ZV_TEST_LIB_DIR, else
// ../lib from tests/).
std::string testLibraryDirectory();
std::string testBinaryDirectory();
std::string installedLibraryDirectory();
// lib<target>.so among the test libraries (a fake).
std::string testLibraryPath(const std::string& target);
// lib<target>.so among the installed libraries (wzvipc32).
std::string installedLibraryPath(const std::string& target);

inline const char* kFakeFull = "ipc_fake_messaging_full";
inline const char* kFakeNoDelete = "ipc_fake_messaging_no_delete";
inline const char* kFakeNoOptional = "ipc_fake_messaging_no_optional";
inline const char* kFakeNoLent = "ipc_fake_messaging_no_lent";

// Forgets any binding and points WZVIPC32_LIBRARY at the library (does not
// bind).
void selectLibrary(const std::string& path);

// The control block of a fake library that is loaded now; nullptr when it is
// not loaded.
FakeMessagingState* loadedFakeControl(const std::string& path);

// Whether the library at path is loaded in the process now.
bool isLoaded(const std::string& path);

// Forgets the binding and clears WZVIPC32_LIBRARY.
void unselectLibrary();

}  // namespace zv::ipc::testing
