/*
 * Finds and opens the messaging library that the recorder forwards to, and shares one table of its
 * entry points. The first call of realLibrary() runs load(), which settles on a path, opens it and
 * fills the pointers by name through resolve(). The outcome is kept for the life of the process,
 * failure included, so a failed load is not tried again.
 */
#include "tests/recording_ipc/real_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace zv::recording {
namespace {

std::string defaultPath() {
    Dl_info info{};
    // Looking up the address of a function defined here yields the file this code was loaded from.
    if (dladdr(reinterpret_cast<void*>(&realLibrary), &info) == 0 || info.dli_fname == nullptr) {
        return "libwzvipc32.so";
    }
    std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    // Without a directory to build on, the bare name leaves the finding to dlopen's search path.
    if (slash == std::string::npos) {
        return "libwzvipc32.so";
    }
    const std::string beside = self.substr(0, slash + 1) + "libwzvipc32.so";
    const std::string inLib = self.substr(0, slash + 1) + "../lib/libwzvipc32.so";
    // When neither file exists the path beside the recorder is returned, so the load error names
    // that one.
    return access(beside.c_str(), F_OK) != 0 && access(inLib.c_str(), F_OK) == 0 ? inLib : beside;
}

// Clears *complete on a missing name and never sets it, so one flag can gather the result of many
// calls.
template <typename Fn>
void resolve(void* handle, const char* name, Fn* slot, bool* complete) {
    *slot = reinterpret_cast<Fn>(dlsym(handle, name));
    if (*slot == nullptr) {
        *complete = false;
    }
}

RealLibrary load() {
    RealLibrary library;
    const char* configured = std::getenv("ZV_REAL_WZVIPC32");
    // A variable set to the empty string counts as not set.
    library.path = configured != nullptr && *configured != 0 ? configured : defaultPath();
    // RTLD_NOW makes unresolved functions fail here rather than at a first call; RTLD_LOCAL keeps
    // these exports out of the lookup for other libraries.
    void* handle = dlopen(library.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror forgets its message once read, so it is called once and the text kept.
        const char* why = dlerror();
        library.error = why != nullptr ? why : "dlopen failed";
        std::fprintf(stderr, "recording_wzvipc32: cannot load %s: %s\n", library.path.c_str(),
                     library.error.c_str());
        return library;
    }
    bool complete = true;
    resolve(handle, "InitApplication", &library.InitApplication, &complete);
    resolve(handle, "TermApplication", &library.TermApplication, &complete);
    resolve(handle, "AllocateMessage", &library.AllocateMessage, &complete);
    resolve(handle, "FreeMessage", &library.FreeMessage, &complete);
    resolve(handle, "EnqueueMessage", &library.EnqueueMessage, &complete);
    resolve(handle, "SvcNodeExists", &library.SvcNodeExists, &complete);
    resolve(handle, "CreateSvcNode", &library.CreateSvcNode, &complete);
    resolve(handle, "DeleteSvcNode", &library.DeleteSvcNode, &complete);
    resolve(handle, "GetGlobalTimeout", &library.GetGlobalTimeout, &complete);
    resolve(handle, "SetGlobalTimeout", &library.SetGlobalTimeout, &complete);
    resolve(handle, "SetLocalSysName", &library.SetLocalSysName, &complete);
    resolve(handle, "LocalSysName", &library.LocalSysName, &complete);
    resolve(handle, "EnqueueMessage2", &library.EnqueueMessage2, &complete);
    resolve(handle, "Queue32LocalMACAddr", &library.Queue32LocalMACAddr, &complete);
    resolve(handle, "ZVLocalUniqueID", &library.ZVLocalUniqueID, &complete);
    resolve(handle, "ZVUseInputDesktop", &library.ZVUseInputDesktop, &complete);
    resolve(handle, "Queue32SetFeatureFlags", &library.Queue32SetFeatureFlags, &complete);
    resolve(handle, "Queue32GetFeatureFlags", &library.Queue32GetFeatureFlags, &complete);
    resolve(handle, "Queue32AllocateBuffer", &library.Queue32AllocateBuffer, &complete);
    resolve(handle, "Queue32ReleaseBuffer", &library.Queue32ReleaseBuffer, &complete);
    resolve(handle, "WzvGetCounters", &library.WzvGetCounters, &complete);
    // A flag of its own, so that a missing name leaves the pointer null without failing the load.
    bool lent = true;  // optional: a library from before it lacks it
    resolve(handle, "EnqueueLentMessage", &library.EnqueueLentMessage, &lent);
    if (!complete) {
        // A library lacking an entry point is not the one we forward to; the
        // recorder must not hide a missing name behind its own export.
        library = RealLibrary{};
        // The reset has also dropped the path and the pointers that did resolve, so no caller sees
        // a half-filled table.
        library.error = "an entry point is missing";
        std::fprintf(stderr, "recording_wzvipc32: %s lacks an entry point\n",
                     configured != nullptr ? configured : "libwzvipc32.so");
        return library;
    }
    library.loaded = true;
    return library;
}

}  // namespace

// Callers arriving during the first load block in call_once until it ends. The object is never
// deleted, so the reference stays valid even during static destruction.
const RealLibrary& realLibrary() {
    static std::once_flag once;
    static RealLibrary* library = nullptr;
    std::call_once(once, [] { library = new RealLibrary(load()); });
    return *library;
}

}  // namespace zv::recording
