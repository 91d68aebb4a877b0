// Fuzzes the texts the library reads from outside: the values of its
// settings (including the fault plan) and node names with SYSTEM::NODE.
// Whatever the bytes, parsing neither crashes nor accepts a value outside its
// range, and a resolved name is a part of the text it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/limits.h"
#include "messaging/node_name.h"
#include "messaging/settings.h"

using namespace zv::messaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input is split at NUL bytes into the five variables' values, in order.
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> values;
    size_t at = 0;
    while (values.size() < 5) {
        const size_t end = text.find('\0', at);
        values.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    const char* names[] = {"WZVIPC_FEATURES", "WZVIPC_TIMEOUT_MS", "WZVIPC_TICK_MS",
                           "WZVIPC_FAULTS", "WZVIPC_SYSTEM_NAME"};
    std::vector<std::string> complaints;
    const Settings settings = readSettings(
        [&](const char* name) -> const char* {
            for (size_t i = 0; i < values.size(); ++i) {
                if (std::string_view(name) == names[i]) {
                    return values[i].c_str();
                }
            }
            return nullptr;
        },
        &complaints);
    const FaultPlan& plan = settings.faults;
    if (settings.tickMs < 1 || settings.tickMs > kMaxTickMs || plan.drop < 0 || plan.drop > 1 ||
        plan.duplicate < 0 || plan.duplicate > 1 || plan.reorder < 0 || plan.reorder > 1 ||
        plan.delayMinMs > plan.delayMaxMs || plan.delayMaxMs > 60000 ||
        (!settings.systemName.empty() && !isUsableSystemName(settings.systemName))) {
        std::abort();
    }
    for (const std::string& line : complaints) {
        if (line.find('\n') != std::string::npos) {
            std::abort();  // a complaint is one line, whatever the value held
        }
    }
    if (plan.active()) {
        FaultDice dice(plan);
        for (int i = 0; i < 4; ++i) {
            const FaultDecision decision = dice.next(i % 2 == 0 ? "fuzz-a" : "fuzz-b");
            if (decision.delayMs > plan.delayMaxMs || (decision.drop && decision.duplicate)) {
                std::abort();
            }
        }
    }

    // The whole input as an addressee, resolved against the system name value.
    const std::string_view whole(text);
    const Route route = resolveName(whole, values.size() > 4 ? values[4] : std::string());
    if (route.kind == RouteKind::kLocal &&
        (!isValidLocalNodeName(route.node) || route.node.size() > kMaxNodeNameLength)) {
        std::abort();
    }
    if (route.kind != RouteKind::kInvalid &&
        (route.node.data() < whole.data() ||
         route.node.data() + route.node.size() > whole.data() + whole.size())) {
        std::abort();
    }
    return 0;
}
