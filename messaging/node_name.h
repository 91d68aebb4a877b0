// Node names and how an addressee name is resolved.
//
// A node registered here has a plain local name: 1 to kMaxNodeNameLength bytes,
// no "::" (that form addresses, it does not register). An addressee is either
// such a plain name, or SYSTEM::NODE split at the first "::": SYSTEM names this
// system (compared without regard to ASCII case, as host names are) and NODE is
// then a local node, or SYSTEM names another system, which only the router can
// reach (remote_route.h).
#pragma once

#include <string_view>

namespace zv::messaging {

bool isValidLocalNodeName(std::string_view name);

bool sameSystemName(std::string_view a, std::string_view b);

enum class RouteKind {
    kLocal,        // node: a local node name
    kOtherSystem,  // system and node: for the router
    kInvalid,      // empty, an empty SYSTEM or NODE, or a local name that cannot exist
};

struct Route {
    RouteKind kind = RouteKind::kInvalid;
    std::string_view system;  // kOtherSystem only
    std::string_view node;
};

// The views point into `name`.
Route resolveName(std::string_view name, std::string_view localSystem);

}  // namespace zv::messaging
