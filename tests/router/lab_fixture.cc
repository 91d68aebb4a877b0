/*
 * Brings up routers that link to each other and checks what they and the helper nodes print. Once
 * startLinked has built the systems, node starts a process on one of them and send drives it
 * through its stdin and stdout. statusValue reads numbers from a router's status text, using
 * wordOf to pick out single words.
 */
#include "tests/router/lab_fixture.h"

#include <sstream>

namespace zv::routertest {

void LabTest::SetUp() {
    if (!RouterLab::unavailableReason().empty()) {
        GTEST_SKIP() << "router lab unavailable: " << RouterLab::unavailableReason();
    }
}

void LabTest::startLinked(const std::vector<std::string>& systems, const std::string& extra) {
    std::string error;
    ASSERT_TRUE(lab_.create(systems, &error)) << error;
    for (size_t i = 0; i < systems.size(); ++i) {
        std::vector<size_t> peers;
        for (size_t j = 0; j < systems.size(); ++j) {
            if (j != i) {
                peers.push_back(j);
            }
        }
        ASSERT_NE(lab_.startRouter(i, lab_.writeConfig(i, peers, "", extra)), nullptr);
    }
    // Waiting begins only after every router has started, because a link needs both ends. Three
    // systems give six waits, and the order of the lines does not matter: waitStderr keeps the
    // lines it passes over for later calls.
    for (size_t i = 0; i < systems.size(); ++i) {
        for (size_t j = 0; j < systems.size(); ++j) {
            if (j != i) {
                ASSERT_TRUE(lab_.router(i)->waitStderr("peer " + systems[j] + " up"))
                    << systems[i] << " never linked to " << systems[j];
            }
        }
    }
}

std::unique_ptr<LabProcess> LabTest::node(size_t system, const std::string& name, bool answer) {
    std::unique_ptr<LabProcess> process = lab_.startNode(system, name, answer);
    EXPECT_NE(process, nullptr) << "node " << name << " did not start";
    return process;
}

void LabTest::send(LabProcess& node, const std::string& command, int expected) {
    ASSERT_TRUE(node.writeLine(command));
    // Each output line is handed out once, so a second send cannot match the first one's result.
    const std::optional<std::string> result = node.waitStdout("enqueue=");
    ASSERT_TRUE(result.has_value()) << command;
    EXPECT_EQ(*result, "enqueue=" + std::to_string(expected)) << command;
}

std::string wordOf(const std::string& line, const std::string& key) {
    std::stringstream words(line);
    std::string word;
    while (words >> word) {
        // The match starts at the word's beginning and includes the "=", so key "to" does not
        // match "proto=1".
        if (word.rfind(key + "=", 0) == 0) {
            return word.substr(key.size() + 1);
        }
    }
    return "";
}

long LabTest::statusValue(size_t system, const std::string& key, const std::string& line) {
    std::stringstream text(lab_.status(system));
    std::string each;
    while (std::getline(text, each)) {
        if (!line.empty() && each.rfind(line, 0) != 0) {
            continue;
        }
        const std::string value = wordOf(each, key);
        // An empty value counts as missing, and the search moves on to the next line.
        if (!value.empty()) {
            return std::stol(value);
        }
    }
    return -1;
}

}  // namespace zv::routertest
