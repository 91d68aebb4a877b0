// The launch of a test host for the two-process tests: the real messaging
// library behind the recorder, consent off, the recorder's log in the test's
// scratch directory, and no fault, time-out or trace setting inherited from
// the test's own environment unless the test asks for it; and the start and
// end that most two-host tests share.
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

// The helpers below report through GoogleTest and stop at their first fatal
// failure; call them under ASSERT_NO_FATAL_FAILURE so that the test stops too.

// Starts host "A" with launchA, waits for its step aOpen (the open of its
// node), then starts host "C" with launchC, so that C never looks for a node
// A has not opened yet.
void startPair(HostProcess* hostA, const HostLaunch& launchA, int aOpen, HostProcess* hostC,
               const HostLaunch& launchC);

// Waits for A's "step=aDone wait", then C's "step=cDone wait", and goes on as
// finishPair does.
void endPair(HostProcess* hostA, int aDone, HostProcess* hostC, int cDone);

// Tells both hosts to go on from their wait and expects each of them to end
// with exit status 0 (non-fatal failures).
void finishPair(HostProcess* hostA, HostProcess* hostC);

}  // namespace zv::e2e
