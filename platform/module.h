// Loaded modules: handles by module name, run-time loading and symbol look-up,
// the process "error mode", and the executable's file name.
//
// A module name is the design's name of a library: "KADZV32" is the loaded
// libkadzv32.so, "WZVIPC32.DLL" is libwzvipc32.so. The mapping: drop a ".DLL"
// suffix (any case), lower-case the rest, prefix "lib" and append ".so".
#pragma once

#include <cstdint>
#include <string>

namespace zv::platform {

// Opaque handle of a loaded module (a dlopen handle); nullptr is none.
using ModuleHandle = void*;

// "KADZV32" -> "libkadzv32.so" (see above).
std::string moduleFileNameFor(const char* moduleName);

// The handle of an already loaded module, by module name or by file name
// (basename compared); nullptr when no such module is loaded. Does not load
// anything and does not change the module's reference count for the caller.
ModuleHandle moduleHandle(const char* moduleName);

// The handle of the module that contains the given address (for example a
// function of the caller's own library); nullptr when none does.
ModuleHandle moduleHandleContaining(const void* address);

// Full path of a loaded module; false when the handle is not a module.
bool moduleFilePath(ModuleHandle module, std::string* path);

// Loads a shared object by path or name (dynamic loader search rules). nullptr
// when it cannot be loaded; lastLoadError() then says why. A load shows
// nothing to the user, whatever the error mode.
ModuleHandle loadLibrary(const char* path);
bool freeLibrary(ModuleHandle module);
void* symbolAddress(ModuleHandle module, const char* name);
std::string lastLoadError();

// The process-wide error mode value kept for the design's loading code: set
// returns the previous value. Initially 0.
uint32_t setErrorMode(uint32_t mode);
uint32_t errorMode();

// Full path of the process's executable (/proc/self/exe); false when unknown.
bool executablePath(std::string* path);

}  // namespace zv::platform
