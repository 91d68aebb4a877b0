// Two systems on one machine are two network namespaces: they share /tmp and
// /run, yet each has its own node names, its own socket directory and its own
// router, and neither reaches the other's nodes except through the routers.
// No node name can be read in the namespace's socket table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/router/lab_fixture.h"

namespace zv::routertest {
namespace {

constexpr size_t kAlpha = 0;
constexpr size_t kBeta = 1;

class NamespaceTest : public LabTest {
  protected:
    void SetUp() override {
        LabTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        std::string error;
        ASSERT_TRUE(lab_.create({"alpha", "beta"}, &error)) << error;
    }

    // What a command run in the system prints, line by line.
    std::vector<std::string> run(size_t system, const std::vector<std::string>& argv) {
        LabProcess process;
        std::string error;
        EXPECT_TRUE(process.start(lab_.net().netns(system), argv, {}, &error)) << error;
        process.closeInput();
        EXPECT_EQ(process.wait(), 0) << argv[0];
        return process.stdoutLines();
    }
};

TEST_F(NamespaceTest, EachSystemHasItsOwnNamesAndDirectory) {
    auto alphaTwin = node(kAlpha, "zv-twin");
    auto betaTwin = node(kBeta, "zv-twin");  // the same name, registered again
    auto alphaCaller = node(kAlpha, "zv-caller");
    auto betaCaller = node(kBeta, "zv-caller");
    ASSERT_TRUE(alphaTwin && betaTwin && alphaCaller && betaCaller);

    send(*alphaCaller, "send 0 zv-twin 1 1 hex:0a", 1);
    send(*betaCaller, "send 0 zv-twin 1 2 hex:0b", 1);
    ASSERT_TRUE(alphaTwin->waitStdout("corr=1 "));
    ASSERT_TRUE(betaTwin->waitStdout("corr=2 "));
    // Each node reads in order: its own system's buffer came, the other's not.
    for (const std::string& line : alphaTwin->stdoutLines()) {
        EXPECT_EQ(line.find("corr=2 "), std::string::npos) << line;
    }
    for (const std::string& line : betaTwin->stdoutLines()) {
        EXPECT_EQ(line.find("corr=1 "), std::string::npos) << line;
    }

    auto alphaOnly = node(kAlpha, "zv-alpha-only");
    ASSERT_TRUE(alphaOnly);
    ASSERT_TRUE(betaCaller->writeLine("exists zv-alpha-only"));
    EXPECT_EQ(betaCaller->waitStdout("exists="), "exists=0");
    ASSERT_TRUE(alphaCaller->writeLine("exists zv-alpha-only"));
    EXPECT_EQ(alphaCaller->waitStdout("exists="), "exists=1");
    send(*betaCaller, "send 0 zv-alpha-only 1 3 hex:0c", 0);

    const std::vector<std::string> alphaWhere =
        run(kAlpha, {RouterLab::testProgram("router_lab_helper"), "where"});
    const std::vector<std::string> betaWhere =
        run(kBeta, {RouterLab::testProgram("router_lab_helper"), "where"});
    ASSERT_EQ(alphaWhere.size(), 1u);
    ASSERT_EQ(betaWhere.size(), 1u);
    EXPECT_NE(alphaWhere[0], betaWhere[0]);
}

TEST_F(NamespaceTest, NoNodeNameInTheSocketTable) {
    auto twin = node(kAlpha, "zv-visible-name");
    ASSERT_TRUE(twin);
    const std::vector<std::string> table = run(kAlpha, {"/bin/cat", "/proc/net/unix"});
    ASSERT_GT(table.size(), 1u);
    for (const std::string& line : table) {
        EXPECT_EQ(line.find("zv-visible-name"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace zv::routertest
