// The fixture of the two-host tests: host A opens its node and answers, host
// C calls A. It holds what those tests set up alike (the scratch directory
// for the recorders' logs, the two names, the two scripts and the two
// processes) and the start and end they share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/transport_e2e/e2e_launch.h"
#include "tests/transport_e2e/e2e_script.h"
#include "tests/transport_e2e/host_process.h"

namespace zv::e2e {

class HostPairTest : public ::testing::Test {
  protected:
    // Gives A and C unique node names made from tagA and tagC.
    void nameHosts(const std::string& tagA, const std::string& tagC);

    // A's and C's opening step: A opens nameA and waits for a partner; C
    // opens nameC and calls nameA. Each returns the step's number.
    int openA();
    int openC();

    // A stream each way: with option on both, C sends streamC and then takes
    // streamA, A takes streamC and then sends streamA; then each waits and
    // closes. The steps a test waits for:
    struct CrossSteps {
        int aOpen;
        int aDone;  // A's wait
        int cDone;  // C's wait
    };
    CrossSteps crossStreams(const std::string& option, const std::string& streamC,
                            const std::string& streamA);

    // The standard launch of each host's script, its log in the scratch
    // directory ("A.log", "C.log").
    HostLaunch launchA() const;
    HostLaunch launchC() const;

    // Like startPair and endPair (e2e_launch.h), on this pair; startHosts
    // with no launches uses launchA() and launchC(). Call them under
    // ASSERT_NO_FATAL_FAILURE.
    void startHosts(int aOpen);
    void startHosts(int aOpen, const HostLaunch& launchOfA, const HostLaunch& launchOfC);
    void endHosts(int aDone, int cDone);

    ScratchDirectory scratch;
    std::string nameA;
    std::string nameC;
    HostScript a;
    HostScript c;
    HostProcess hostA;
    HostProcess hostC;
};

}  // namespace zv::e2e
