/*
 * Checks node names and splits addressee names into views without copying; resolveName() applies
 * the same local-name check on both paths to a local route, so a name that no node can have stays
 * kInvalid.
 */
#include "messaging/node_name.h"

#include "messaging/limits.h"

namespace zv::messaging {

bool isValidLocalNodeName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxNodeNameLength &&
           name.find('\0') == std::string_view::npos && name.find("::") == std::string_view::npos;
}

bool sameSystemName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        // Folds only A to Z, whatever the locale: 'H' is 72 - 65 + 97 = 104, 'h'; other bytes must
        // match exactly.
        x = (x >= 'A' && x <= 'Z') ? static_cast<char>(x - 'A' + 'a') : x;
        y = (y >= 'A' && y <= 'Z') ? static_cast<char>(y - 'A' + 'a') : y;
        if (x != y) {
            return false;
        }
    }
    return true;
}

Route resolveName(std::string_view name, std::string_view localSystem) {
    Route route;
    const size_t separator = name.find("::");
    if (separator == std::string_view::npos) {
        if (isValidLocalNodeName(name)) {
            route.kind = RouteKind::kLocal;
            route.node = name;
        }
        return route;
    }
    const std::string_view system = name.substr(0, separator);
    // For "HOST::a::b" the separator is 4 and node is "a::b": passed on for another system,
    // refused for this one.
    const std::string_view node = name.substr(separator + 2);
    if (system.empty() || node.empty()) {
        return route;
    }
    if (sameSystemName(system, localSystem)) {
        if (isValidLocalNodeName(node)) {
            route.kind = RouteKind::kLocal;
            route.node = node;
        }
        return route;
    }
    route.kind = RouteKind::kOtherSystem;
    route.system = system;
    route.node = node;
    return route;
}

}  // namespace zv::messaging
