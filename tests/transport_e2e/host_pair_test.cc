/*
 * Turns a test's choices into the two hosts' command lines and starts and ends the pair through
 * the shared launch helpers. Names come first, since the open steps copy them into the scripts at
 * once; then the steps, and last the launches, which take the scripts as they stand at that
 * moment.
 */
#include "tests/transport_e2e/host_pair_test.h"

namespace zv::e2e {

void HostPairTest::nameHosts(const std::string& tagA, const std::string& tagC) {
    nameA = uniqueName(tagA);
    nameC = uniqueName(tagC);
}

int HostPairTest::openA() {
    return a.step("open=" + nameA + ",");
}

int HostPairTest::openC() {
    return c.step("open=" + nameC + "," + nameA);
}

HostPairTest::CrossSteps HostPairTest::crossStreams(const std::string& option,
                                                    const std::string& streamC,
                                                    const std::string& streamA) {
    // On fresh scripts both hosts number open 1, the two streams 2 and 3, wait 4 and close 5, so
    // this gives aOpen=1, aDone=4, cDone=4; options take no number.
    CrossSteps steps{};
    a.option(option);
    steps.aOpen = openA();
    a.step("recv=" + streamC);
    a.step("send=" + streamA);
    steps.aDone = a.step("wait");
    a.step("close");
    c.option(option);
    openC();
    c.step("send=" + streamC);
    c.step("recv=" + streamA);
    steps.cDone = c.step("wait");
    c.step("close");
    return steps;
}

HostLaunch HostPairTest::launchA() const {
    return hostLaunch(a.words(), scratch.file("A.log"));
}

HostLaunch HostPairTest::launchC() const {
    return hostLaunch(c.words(), scratch.file("C.log"));
}

void HostPairTest::startHosts(int aOpen) {
    startPair(&hostA, launchA(), aOpen, &hostC, launchC());
}

void HostPairTest::startHosts(int aOpen, const HostLaunch& launchOfA, const HostLaunch& launchOfC) {
    startPair(&hostA, launchOfA, aOpen, &hostC, launchOfC);
}

void HostPairTest::endHosts(int aDone, int cDone) {
    endPair(&hostA, aDone, &hostC, cDone);
}

}  // namespace zv::e2e
