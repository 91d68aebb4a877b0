// Request targets from outside: decoding, the log's form (which must
// never keep a token's value), and the status text the systems come from.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/zvweb/reachable_systems.h"
#include "tools/zvweb/request_target.h"

using namespace zv::zvweb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    RequestTarget target;
    std::string why;
    if (parseRequestTarget(text, &target, &why)) {
        if (target.query.size() > kMaxQueryParameters || target.path.empty() ||
            target.path[0] != '/') {
            __builtin_trap();
        }
    } else if (why.empty()) {
        __builtin_trap();
    }
    const std::string logged = targetForLog(text);
    RequestTarget fromLog;
    if (parseRequestTarget(logged, &fromLog, &why)) {
        const auto token = fromLog.query.find("token");
        if (token != fromLog.query.end() && token->second != "...") {
            __builtin_trap();  // a token's value reached the log's form
        }
    }
    const std::string json = jsonString(text);
    for (const char c : json) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            __builtin_trap();
        }
    }
    systemsJson(true, reachableSystems(text));
    return 0;
}
