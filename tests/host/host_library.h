// The transport library as a host sees it: libkadzv32.so loaded with dlopen
// and its five exported functions looked up by name, as a real host does.
#pragma once

#include <cstdint>
#include <string>

namespace zv::testhost {

struct TransportApi {
    int32_t (*open)(const char* localName, const char* destinationName,
                    int32_t openArgument) = nullptr;
    int32_t (*send)(const void* packet, uint32_t length) = nullptr;
    int32_t (*receive)(void* buffer, uint32_t capacity) = nullptr;
    int32_t (*connectionInfo)(char* text, int32_t* remote) = nullptr;
    int32_t (*close)() = nullptr;
    void* handle = nullptr;  // the dlopen handle
};

// libkadzv32.so in ZV_TEST_LIB_DIR when that is set, else the bare file name
// (the dynamic loader's search).
std::string defaultTransportPath();

// Loads the library at path (RTLD_NOW | RTLD_LOCAL) and resolves the five
// functions. False, with *error set, when it cannot be loaded or lacks one.
bool loadTransport(const std::string& path, TransportApi* api, std::string* error);

// dlclose of the handle; the api's pointers are cleared.
void unloadTransport(TransportApi* api);

// "TRANSP_OK", "TRANSP_ERROR_DELIVERY", ... or "UNKNOWN" for other values.
const char* statusName(int32_t status);

// Accepts a status name (as above) or a decimal number, possibly negative.
bool parseStatus(const std::string& text, int32_t* status);

}  // namespace zv::testhost
