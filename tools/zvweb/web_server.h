// zvweb's server: the listening socket, the login token, the console
// processes, and an orderly stop on SIGINT or SIGTERM (every console ends
// in order, its page told, before zvweb exits).
#pragma once

#include "tools/zvweb/zvweb_options.h"

namespace zv::zvweb {

// Runs until SIGINT or SIGTERM; the process's exit status (0 after a
// stop, 1 when it could not start).
int runServer(const Options& options);

}  // namespace zv::zvweb
