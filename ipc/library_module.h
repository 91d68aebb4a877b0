// LibraryModule: owns one library loaded at run time.
//
// Loading saves the process error mode while setting it to 0x8001 (the
// design's "no critical-error and no file-not-found box" flags) and restores
// it afterwards, whether or not the load succeeded.
//
// Not thread-safe: one thread uses a wrapper at a time.
#pragma once

#include <optional>
#include <string>

#include "platform/module.h"

namespace zv::ipc {

// The error mode set around a load.
inline constexpr uint32_t kLoadErrorMode = 0x8001;

class LibraryModule {
  public:
    // Every field zero or null; with a non-null name, keeps a copy and loads it
    // (a path, or a file name for the dynamic loader's search).
    explicit LibraryModule(const char* fileName);
    // Frees the name copy; frees the library when this wrapper loaded it.
    // refCount is not consulted.
    ~LibraryModule();
    LibraryModule(const LibraryModule&) = delete;
    LibraryModule& operator=(const LibraryModule&) = delete;

    // 1 when the library is loaded (already loaded: refCount grows by one), 0
    // when the load failed or there is no file name (every field then 0).
    int load();
    // The entry point of that name; nullptr when nothing is loaded, the name is
    // null or the library has no such symbol.
    void* procAddress(const char* name) const;

    platform::ModuleHandle libraryHandle() const { return libraryHandle_; }
    // The copied file name, or nullptr when none was given.
    const char* fileName() const { return fileName_ ? fileName_->c_str() : nullptr; }
    int ownsHandle() const { return ownsHandle_; }
    int refCount() const { return refCount_; }

  private:
    platform::ModuleHandle libraryHandle_ = nullptr;
    std::optional<std::string> fileName_;
    int ownsHandle_ = 0;
    int refCount_ = 0;
};

}  // namespace zv::ipc
