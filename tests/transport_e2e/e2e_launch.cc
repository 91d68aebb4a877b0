/*
 * Builds the launch settings for the two host processes of a test and takes the pair through its
 * start and end. A test may override settings from hostLaunch before startPair uses them. Once
 * both scripts reach their final wait, endPair hands over to finishPair.
 */
#include "tests/transport_e2e/e2e_launch.h"

#include <gtest/gtest.h>

namespace zv::e2e {

void setEnvironment(HostLaunch* launch, const std::string& name, const std::string& value) {
    // Replacing in place keeps one entry per name, so a later call wins: ZV_RECORD_BYTES goes from
    // 64 to 20 when a test sets it again.
    for (auto& setting : launch->environment) {
        if (setting.first == name) {
            setting.second = value;
            return;
        }
    }
    launch->environment.emplace_back(name, value);
}

HostLaunch hostLaunch(const std::vector<std::string>& words, const std::string& log) {
    HostLaunch launch;
    launch.words.push_back("lib=" + libraryDirectory() + "/libkadzv32.so");
    launch.words.insert(launch.words.end(), words.begin(), words.end());
    setEnvironment(&launch, "WZVIPC32_LIBRARY", binaryDirectory() + "/librecording_wzvipc32.so");
    setEnvironment(&launch, "ZV_REAL_WZVIPC32", libraryDirectory() + "/libwzvipc32.so");
    setEnvironment(&launch, "ZV_RECORD_LOG", log);
    setEnvironment(&launch, "ZV_RECORD_BYTES", "64");
    setEnvironment(&launch, "WZVIPC_FEATURES", "0");
    // Empty values remove what the test's environment might hold.
    for (const char* name : {"WZVIPC_FAULTS", "WZVIPC_TIMEOUT_MS", "WZVIPC_TICK_MS", "ZORVIK_TRACE",
                             "ZORVIK_TRACE_DUMP", "ZV_RECORD_DROP_REPLIES", "ZORVIK_DATA_DIR",
                             "ZV_PROMPT", "ZORVIK_RING_BUDGET", "ZORVIK_TEST_SEQUENCE_START"}) {
        setEnvironment(&launch, name, "");
    }
    return launch;
}

void startPair(HostProcess* hostA, const HostLaunch& launchA, int aOpen, HostProcess* hostC,
               const HostLaunch& launchC) {
    std::string error;
    ASSERT_TRUE(hostA->start("A", launchA, &error)) << error;
    // C starts only after A's step aOpen has succeeded; a failed ASSERT leaves only this function,
    // so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(hostA->expectStepOk(aOpen)) << hostA->transcript();
    ASSERT_TRUE(hostC->start("C", launchC, &error)) << error;
}

void endPair(HostProcess* hostA, int aDone, HostProcess* hostC, int cDone) {
    ASSERT_TRUE(hostA->expectWait(aDone)) << hostA->transcript() << hostC->transcript();
    ASSERT_TRUE(hostC->expectWait(cDone)) << hostC->transcript();
    finishPair(hostA, hostC);
}

void finishPair(HostProcess* hostA, HostProcess* hostC) {
    // Both hosts are released before either exit status is collected, since one end's close may
    // linger for the other's answers.
    hostA->go();
    hostC->go();
    EXPECT_EQ(hostA->finish(), 0) << hostA->transcript();
    EXPECT_EQ(hostC->finish(), 0) << hostC->transcript();
}

}  // namespace zv::e2e
