/*
 * Passes each query on unchanged, so results and failures are those of the platform functions or
 * of readResponseFile. As the methods are virtual, a derived class can answer some queries itself
 * while the rest still end here.
 */
#include "hostenv/host_services.h"

#include "platform/atoms.h"
#include "platform/module.h"
#include "platform/process_env.h"

namespace zv::hostenv {

bool HostServices::commandLine(std::string* text) {
    return platform::processCommandLine(text);
}

bool HostServices::executablePath(std::string* path) {
    return platform::executablePath(path);
}

bool HostServices::currentDirectory(std::string* path) {
    return platform::currentDirectory(path);
}

bool HostServices::changeDirectory(const char* path) {
    return platform::changeDirectory(path);
}

bool HostServices::environmentVariable(const char* name, std::string* value) {
    return platform::environmentVariable(name, value);
}

uint32_t HostServices::atomName(uint16_t atom, char* buffer, int bufferSize) {
    return platform::globalGetAtomName(atom, buffer, bufferSize);
}

ResponseFileStatus HostServices::readResponseFile(const char* name, std::string* content) {
    // Without the qualifier the name would find this member function, which would call itself
    // without end.
    return hostenv::readResponseFile(name, content);
}

HostServices& HostServices::system() {
    // Built on the first call; concurrent first calls wait until it is ready.
    static HostServices instance;
    return instance;
}

}  // namespace zv::hostenv
