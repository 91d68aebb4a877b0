// libkadzv32.so loaded at run time, the way any host loads it, with its five
// functions looked up by name. Our tools call nothing else of the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv::tools {

// Where a tool looks for the library, in this order: the path in the
// environment variable KADZV32_LIBRARY when it is set and not empty (nothing
// else is then tried); libkadzv32.so in the library directory beside the
// tool's own directory (../<libdir>, then ../lib); libkadzv32.so in the tool's
// own directory; the bare name, for the dynamic loader's search.
std::vector<std::string> libraryCandidates(const char* configuredPath,
                                           const std::string& programDirectory,
                                           const std::string& libraryDirectoryName);

// The five functions of one loaded library. Every call may be made from any
// thread, as the library allows. The library stays loaded for the rest of the
// process: it is never unloaded, because threads of its own (the consent
// prompt's dismissal) may still be running after ZVClose.
class TransportLibrary {
  public:
    TransportLibrary() = default;
    TransportLibrary(const TransportLibrary&) = delete;
    TransportLibrary& operator=(const TransportLibrary&) = delete;

    // Loads the first candidate that exists (libraryCandidates with this
    // program's directory and KADZV32_LIBRARY). False with *error when none
    // could be loaded or the library lacks one of the five functions.
    [[nodiscard]] bool load(std::string* error);
    [[nodiscard]] bool loadFrom(const std::string& path, std::string* error);

    bool loaded() const { return open_ != nullptr; }
    const std::string& path() const { return path_; }

    int32_t open(const char* localName, const char* destinationName) const;
    int32_t send(const void* packet, uint32_t length) const;
    int32_t receive(void* buffer, uint32_t capacity) const;
    int32_t connectionInfo(char* text, int32_t* remote) const;
    int32_t close() const;

  private:
    std::string path_;
    int32_t (*open_)(const char*, const char*, int32_t) = nullptr;
    int32_t (*send_)(const void*, uint32_t) = nullptr;
    int32_t (*receive_)(void*, uint32_t) = nullptr;
    int32_t (*connectionInfo_)(char*, int32_t*) = nullptr;
    int32_t (*close_)() = nullptr;
};

}  // namespace zv::tools
