/*
 * Binds the transport library at run time and translates its status codes to names and back. A
 * loaded library is one table of function pointers plus the handle that loadTransport opened;
 * unloadTransport closes that handle and empties the table, so a null pointer in it means that
 * nothing is loaded. The name functions need no loaded library.
 */
#include "tests/host/host_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace zv::testhost {
namespace {

struct StatusEntry {
    int32_t value;
    const char* name;
};

// Read in both directions, by statusName and parseStatus, so a row added here is printed and
// accepted alike.
constexpr StatusEntry kStatuses[] = {
    {0, "TRANSP_OK"},
    {-2, "TRANSP_ERROR_BUFFER"},
    {-3, "TRANSP_ERROR_ZORVIK"},
    {-4, "TRANSP_ERROR_DELIVERY"},
    {-6, "TRANSP_ERROR_CLOSED"},
    {-7, "TRANSP_ERROR_BUSY"},
    {-11, "TRANSP_ERROR_REFUSED"},
    {-12, "TRANSP_ERROR_NO_RESPONSE"},
};

template <typename Fn>
bool resolve(void* handle, const char* name, Fn* slot, std::string* error) {
    *slot = reinterpret_cast<Fn>(dlsym(handle, name));
    if (*slot == nullptr) {
        *error = std::string("the library lacks ") + name;
        return false;
    }
    return true;
}

}  // namespace

std::string defaultTransportPath() {
    const char* dir = std::getenv("ZV_TEST_LIB_DIR");
    // An empty variable counts as unset; otherwise the path would become /libkadzv32.so.
    if (dir != nullptr && *dir != 0) {
        return std::string(dir) + "/libkadzv32.so";
    }
    return "libkadzv32.so";
}

bool loadTransport(const std::string& path, TransportApi* api, std::string* error) {
    *api = TransportApi{};
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        *error = why != nullptr ? why : "dlopen failed";
        return false;
    }
    // Filled apart from *api, so that after a failed lookup the caller holds the empty table and
    // not pointers into a closed library.
    TransportApi loaded;
    loaded.handle = handle;
    if (!resolve(handle, "ZVOpen", &loaded.open, error) ||
        !resolve(handle, "ZVSend", &loaded.send, error) ||
        !resolve(handle, "ZVReceive", &loaded.receive, error) ||
        !resolve(handle, "ZVGetConnectionInfo", &loaded.connectionInfo, error) ||
        !resolve(handle, "ZVClose", &loaded.close, error)) {
        dlclose(handle);
        return false;
    }
    *api = loaded;
    return true;
}

void unloadTransport(TransportApi* api) {
    if (api->handle != nullptr) {
        dlclose(api->handle);
    }
    *api = TransportApi{};
}

const char* statusName(int32_t status) {
    for (const StatusEntry& entry : kStatuses) {
        if (entry.value == status) {
            return entry.name;
        }
    }
    return "UNKNOWN";
}

bool parseStatus(const std::string& text, int32_t* status) {
    for (const StatusEntry& entry : kStatuses) {
        if (text == entry.name) {
            *status = entry.value;
            return true;
        }
    }
    // The longest int32_t, -2147483648, has 11 characters.
    if (text.empty() || text.size() > 11) {
        return false;
    }
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the x of "12x" and at the start of "-", so the test of *end refuses both.
    if (*end != 0 || value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    *status = static_cast<int32_t>(value);
    return true;
}

}  // namespace zv::testhost
