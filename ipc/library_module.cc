#include "ipc/library_module.h"

namespace zv::ipc {

LibraryModule::LibraryModule(const char* fileName) {
    if (fileName != nullptr) {
        fileName_.emplace(fileName);
        load();
    }
}

LibraryModule::~LibraryModule() {
    if (libraryHandle_ != nullptr && ownsHandle_ != 0) {
        platform::freeLibrary(libraryHandle_);
    }
}

int LibraryModule::load() {
    if (libraryHandle_ != nullptr) {
        ++refCount_;
        return 1;
    }
    if (fileName_) {
        // No message box for a missing file or an unready device, and the
        // caller's error mode back afterwards whatever happened.
        const uint32_t saved = platform::setErrorMode(kLoadErrorMode);
        libraryHandle_ = platform::loadLibrary(fileName_->c_str());
        platform::setErrorMode(saved);
    }
    if (libraryHandle_ == nullptr) {
        refCount_ = 0;
        ownsHandle_ = 0;
        return 0;
    }
    ownsHandle_ = 1;
    refCount_ = 1;
    return 1;
}

void* LibraryModule::procAddress(const char* name) const {
    if (libraryHandle_ == nullptr || name == nullptr) {
        return nullptr;
    }
    return platform::symbolAddress(libraryHandle_, name);
}

}  // namespace zv::ipc
