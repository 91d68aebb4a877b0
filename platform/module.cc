#include "platform/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zv::platform {
namespace {

thread_local std::string loadError;

std::atomic<uint32_t> processErrorMode{0};

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool endsWithDllSuffix(const std::string& name) {
    if (name.size() < 4) {
        return false;
    }
    const char* tail = name.c_str() + name.size() - 4;
    return tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 'd' &&
           std::tolower(static_cast<unsigned char>(tail[2])) == 'l' &&
           std::tolower(static_cast<unsigned char>(tail[3])) == 'l';
}

// The handle of a loaded object without keeping a reference: the NOLOAD open
// takes one, which is given back at once (the object stays loaded for whoever
// loaded it; the handle stays the same while it does).
ModuleHandle handleOfLoadedPath(const char* path) {
    void* handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle;
}

ModuleHandle mainProgramHandle() {
    return dlopen(nullptr, RTLD_LAZY);
}

struct NameSearch {
    const char* wantedName;
    std::string wantedFile;
    std::string foundPath;
};

int matchLoadedObject(struct dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<NameSearch*>(data);
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') {
        return 0;  // the main program and the vDSO have no file name here
    }
    const char* base = baseName(info->dlpi_name);
    if (std::strcmp(base, search->wantedFile.c_str()) == 0 ||
        std::strcmp(base, baseName(search->wantedName)) == 0) {
        search->foundPath = info->dlpi_name;
        return 1;
    }
    return 0;
}

// Collects the file names of the loaded objects. The loader is not called from
// inside the iteration, which holds the loader's list lock.
int collectLoadedPath(struct dl_phdr_info* info, size_t, void* data) {
    auto* paths = static_cast<std::vector<std::string>*>(data);
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
        paths->emplace_back(info->dlpi_name);
    }
    return 0;
}

void noteLoadError() {
    const char* text = dlerror();
    loadError = text != nullptr ? text : "unknown dynamic loader error";
}

}  // namespace

std::string moduleFileNameFor(const char* moduleName) {
    std::string name = moduleName != nullptr ? moduleName : "";
    if (endsWithDllSuffix(name)) {
        name.resize(name.size() - 4);
    }
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return "lib" + name + ".so";
}

ModuleHandle moduleHandle(const char* moduleName) {
    if (moduleName == nullptr) {
        return mainProgramHandle();
    }
    if (moduleName[0] == '\0') {
        return nullptr;
    }
    NameSearch search{moduleName, moduleFileNameFor(moduleName), {}};
    if (dl_iterate_phdr(matchLoadedObject, &search) == 0) {
        return nullptr;
    }
    return handleOfLoadedPath(search.foundPath.c_str());
}

ModuleHandle moduleHandleContaining(const void* address) {
    Dl_info info{};
    struct link_map* map = nullptr;
    if (address == nullptr ||
        dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
        return nullptr;
    }
    if (map->l_name == nullptr || map->l_name[0] == '\0') {
        return mainProgramHandle();
    }
    return handleOfLoadedPath(map->l_name);
}

bool moduleFilePath(ModuleHandle module, std::string* path) {
    if (module == nullptr) {
        return false;
    }
    if (module == mainProgramHandle()) {
        return executablePath(path);
    }
    // Only a handle of an object that is loaded now is looked at, so a stale
    // or made-up handle is never given to the loader.
    std::vector<std::string> paths;
    dl_iterate_phdr(collectLoadedPath, &paths);
    for (const std::string& candidate : paths) {
        if (handleOfLoadedPath(candidate.c_str()) == module) {
            *path = candidate;
            return true;
        }
    }
    return false;
}

ModuleHandle loadLibrary(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        loadError = "no library name given";
        return nullptr;
    }
    // The loader shows nothing to the user whatever the error mode: a failure
    // is only reported through lastLoadError.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        noteLoadError();
    }
    return handle;
}

bool freeLibrary(ModuleHandle module) {
    if (module == nullptr) {
        return false;
    }
    if (dlclose(module) != 0) {
        noteLoadError();
        return false;
    }
    return true;
}

void* symbolAddress(ModuleHandle module, const char* name) {
    // A null handle would mean "search everything" to dlsym; here it is no module.
    if (module == nullptr || name == nullptr) {
        return nullptr;
    }
    dlerror();
    return dlsym(module, name);
}

std::string lastLoadError() {
    return loadError;
}

uint32_t setErrorMode(uint32_t mode) {
    return processErrorMode.exchange(mode);
}

uint32_t errorMode() {
    return processErrorMode.load();
}

bool executablePath(std::string* path) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", &buffer[0], buffer.size());
        if (length < 0) {
            return false;
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            *path = std::move(buffer);
            return true;
        }
        if (buffer.size() >= (1u << 20)) {
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace zv::platform
