// `zvipcd --status`: asks the router of this system (the one holding the
// control name of this network namespace) for its peers and counters and
// prints the answer on standard output.
#pragma once

namespace zv::zvipcd {

// Returns the exit status: 0 printed, 1 no router answered.
int printRouterStatus();

}  // namespace zv::zvipcd
