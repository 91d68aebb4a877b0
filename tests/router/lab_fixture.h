// The fixture of the namespace tests: skips with the reason when the lab
// cannot run here, and starts linked systems.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/router/router_lab.h"

namespace zv::routertest {

class LabTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // One namespace, certificate, configuration (naming every other system)
    // and router per name; returns once every router reports every peer up.
    void startLinked(const std::vector<std::string>& systems, const std::string& extra = "");

    // A node of `system` (see router_lab_helper); fails the test when it
    // does not start.
    std::unique_ptr<LabProcess> node(size_t system, const std::string& name, bool answer = false);

    // Sends a buffer from the helper node and expects EnqueueMessage's result.
    static void send(LabProcess& node, const std::string& command, int expected = 1);

    // The value of KEY=VALUE in the router's status answer (the first line
    // that has it, after `line` when given), or -1.
    long statusValue(size_t system, const std::string& key, const std::string& line = "");

    RouterLab lab_;
};

// The word KEY=VALUE of a line, or "".
std::string wordOf(const std::string& line, const std::string& key);

}  // namespace zv::routertest
