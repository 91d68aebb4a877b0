// What the command-line record asks of its process and system: the command
// line, the executable's path, the current directory, the environment, global
// atoms and response files.
//
// The base class is the real thing: each call goes to the platform layer (or,
// for response files, to readResponseFile). Tests and the fuzzer derive from it
// and replace single calls, so that a record can be fed an executable name, a
// command line or file contents of their choosing. The system instance holds no
// state; its calls are as thread-safe as the platform calls behind them (a
// directory change affects the whole process).
#pragma once

#include <cstdint>
#include <string>

#include "hostenv/response_file.h"

namespace zv::hostenv {

class HostServices {
  public:
    HostServices() = default;
    virtual ~HostServices() = default;
    HostServices(const HostServices&) = delete;
    HostServices& operator=(const HostServices&) = delete;

    // The process command line as one text; false when it cannot be had.
    virtual bool commandLine(std::string* text);
    // Full path of the process's executable; false when unknown.
    virtual bool executablePath(std::string* path);
    // The current directory; false when it cannot be had.
    virtual bool currentDirectory(std::string* path);
    // Makes `path` the current directory of the process; false on failure.
    virtual bool changeDirectory(const char* path);
    // False when the variable is not set.
    virtual bool environmentVariable(const char* name, std::string* value);
    // Copies the global atom's name into buffer (terminated, cut to
    // bufferSize - 1); the number of bytes copied, 0 when there is no such atom.
    virtual uint32_t atomName(uint16_t atom, char* buffer, int bufferSize);
    // See readResponseFile.
    virtual ResponseFileStatus readResponseFile(const char* name, std::string* content);

    // The shared instance that uses the real platform. Lives for the process.
    static HostServices& system();
};

}  // namespace zv::hostenv
