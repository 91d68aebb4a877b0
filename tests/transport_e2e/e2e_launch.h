// The launch of a test host for the two-process tests: the real messaging
// library behind the recorder, consent off, the recorder's log in the test's
// scratch directory, and no fault, time-out or trace setting inherited from
// the test's own environment unless the test asks for it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/transport_e2e/host_process.h"

namespace zv::e2e {

// words: the host's steps; log: the recorder's log file for this host.
HostLaunch hostLaunch(const std::vector<std::string>& words, const std::string& log);

// Sets (or replaces) one variable of the launch.
void setEnvironment(HostLaunch* launch, const std::string& name, const std::string& value);

}  // namespace zv::e2e
