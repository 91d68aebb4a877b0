// String resources: each module may register one string table, looked up by
// that module's handle and a numeric id.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/module.h"

namespace zv::platform {

struct StringResource {
    uint32_t id;
    const char* text;  // UTF-8, zero-terminated; static storage
};

// Registers the table of the module that contains anyAddressInModule (call it
// from the module's load-time initialisation with the address of something in
// the module). The table must outlive the registration; a second registration
// for the same module replaces the first. unregisterStringTable is for unload.
bool registerStringTable(const void* anyAddressInModule, const StringResource* table, size_t count);
void unregisterStringTable(const void* anyAddressInModule);

// Copies string id of the module into buffer (at most bufferSize - 1 bytes,
// always terminated when bufferSize > 0; a cut never splits a UTF-8
// character). Returns the number of bytes copied, 0 when the module has no
// such string or bufferSize is 0.
int loadString(ModuleHandle module, uint32_t id, char* buffer, int bufferSize);

}  // namespace zv::platform
