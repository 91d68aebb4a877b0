// Test hosts (tests/host/zv_test_host) on the systems of a lab, for the
// tests of the transport between systems: starting them, the answering
// side, the recording library that logs what a node received, and the
// check that a host finished without a failed step.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/router/lab_fixture.h"

namespace zv::routertest {

// The installed libraries of the build (lib/) and the test libraries
// (tests/: the recording library).
inline std::string libraryDir() {
    const char* dir = std::getenv("ZV_TEST_LIB_DIR");
    return dir != nullptr ? dir : ".";
}

inline std::string testLibraryDir() {
    const char* dir = std::getenv("ZV_TEST_HELPER_DIR");
    return dir != nullptr ? dir : ".";
}

class HostTest : public LabTest {
  protected:
    // A test host on `system` running `steps`, with the prompt off unless
    // env says otherwise.
    std::unique_ptr<LabProcess> host(size_t system, std::vector<std::string> steps,
                                     std::vector<std::string> env = {}) {
        auto process = std::make_unique<LabProcess>();
        std::vector<std::string> argv{RouterLab::testProgram("zv_test_host"), "keepalive=skip"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        std::vector<std::string> environment = lab_.systemEnvironment(system);
        environment.push_back("WZVIPC_FEATURES=0");
        environment.insert(environment.end(), env.begin(), env.end());
        std::string error;
        EXPECT_TRUE(process->start(lab_.net().netns(system), argv, environment, &error)) << error;
        return process;
    }

    // The answering side, opened and waiting for its partner.
    std::unique_ptr<LabProcess> answering(size_t system, std::vector<std::string> steps,
                                          std::vector<std::string> env = {}) {
        steps.insert(steps.begin(), "open=answer,");
        auto process = host(system, steps, env);
        EXPECT_TRUE(process->waitStdout("step=1 open")) << "the answering side did not open";
        return process;
    }

    std::string recorderLog(const std::string& name) {
        return lab_.certs().directory() + "/" + name + ".record";
    }

    std::vector<std::string> recorded(const std::string& name) {
        return {"WZVIPC32_LIBRARY=" + testLibraryDir() + "/librecording_wzvipc32.so",
                "ZV_REAL_WZVIPC32=" + libraryDir() + "/libwzvipc32.so",
                "ZV_RECORD_LOG=" + recorderLog(name)};
    }

    // The sender names of the recorded inbound requests (kind 0).
    std::vector<std::string> inboundSenders(const std::string& name) {
        std::vector<std::string> senders;
        std::ifstream log(recorderLog(name));
        std::string line;
        while (std::getline(log, line)) {
            if (line.rfind("in ", 0) == 0 && wordOf(line, "kind") == "0") {
                senders.push_back(wordOf(line, "from"));
            }
        }
        return senders;
    }

    static void expectOk(LabProcess& process, const char* who) {
        auto result = process.waitStdout("host result=");
        ASSERT_TRUE(result) << who << " did not finish";
        EXPECT_EQ(*result, "host result=ok") << who;
        for (const std::string& line : process.stdoutLines()) {
            EXPECT_EQ(line.find("result=fail"), std::string::npos) << who << ": " << line;
            if (std::getenv("ZV_ROUTER_TEST_VERBOSE") != nullptr) {
                std::fprintf(stderr, "%s: %s\n", who, line.c_str());
            }
        }
    }
};

}  // namespace zv::routertest
