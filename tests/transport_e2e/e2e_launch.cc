#include "tests/transport_e2e/e2e_launch.h"

namespace zv::e2e {

void setEnvironment(HostLaunch* launch, const std::string& name, const std::string& value) {
    for (auto& setting : launch->environment) {
        if (setting.first == name) {
            setting.second = value;
            return;
        }
    }
    launch->environment.emplace_back(name, value);
}

HostLaunch hostLaunch(const std::vector<std::string>& words, const std::string& log) {
    HostLaunch launch;
    launch.words.push_back("lib=" + libraryDirectory() + "/libkadzv32.so");
    launch.words.insert(launch.words.end(), words.begin(), words.end());
    setEnvironment(&launch, "WZVIPC32_LIBRARY", libraryDirectory() + "/librecording_wzvipc32.so");
    setEnvironment(&launch, "ZV_REAL_WZVIPC32", libraryDirectory() + "/libwzvipc32.so");
    setEnvironment(&launch, "ZV_RECORD_LOG", log);
    setEnvironment(&launch, "ZV_RECORD_BYTES", "64");
    setEnvironment(&launch, "WZVIPC_FEATURES", "0");
    // Empty values remove what the test's environment might hold.
    for (const char* name :
         {"WZVIPC_FAULTS", "WZVIPC_TIMEOUT_MS", "WZVIPC_TICK_MS", "ZORVIK_TRACE",
          "ZORVIK_TRACE_DUMP", "ZV_RECORD_DROP_REPLIES", "ZORVIK_DATA_DIR", "ZV_PROMPT"}) {
        setEnvironment(&launch, name, "");
    }
    return launch;
}

}  // namespace zv::e2e
