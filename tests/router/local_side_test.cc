// The local side of the router: a buffer for another system goes to this
// system's router of this user or is refused at once; what the router takes
// from local sockets is checked like a node checks it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/router/lab_fixture.h"

namespace zv::routertest {
namespace {

constexpr size_t kAlpha = 0;
constexpr size_t kBeta = 1;
constexpr int kNobody = 65534;

class LocalSideTest : public LabTest {
  protected:
    void SetUp() override {
        LabTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        std::string error;
        ASSERT_TRUE(lab_.create({"alpha", "beta"}, &error)) << error;
    }

    void startBoth() {
        ASSERT_NE(lab_.startRouter(kAlpha, lab_.writeConfig(kAlpha, {kBeta})), nullptr);
        ASSERT_NE(lab_.startRouter(kBeta, lab_.writeConfig(kBeta, {kAlpha})), nullptr);
        ASSERT_TRUE(lab_.router(kAlpha)->waitStderr("peer beta up"));
        ASSERT_TRUE(lab_.router(kBeta)->waitStderr("peer alpha up"));
    }
};

TEST_F(LocalSideTest, RefusedAtOnceWithoutARouter) {
    auto caller = node(kAlpha, "caller");
    ASSERT_TRUE(caller);
    send(*caller, "send 0 beta::answer 1 1 hex:00", 0);
    // A local addressee is not affected.
    auto local = node(kAlpha, "local");
    ASSERT_TRUE(local);
    send(*caller, "send 0 local 1 2 hex:00", 1);
    ASSERT_TRUE(local->waitStdout("corr=2 "));
}

TEST_F(LocalSideTest, RefusedForASystemTheRouterDoesNotLinkTo) {
    startBoth();
    auto caller = node(kAlpha, "caller");
    ASSERT_TRUE(caller);
    send(*caller, "send 0 gamma::answer 1 1 hex:00", 0);
    send(*caller, "send 0 beta::two::hops 1 1 hex:00", 0);
    send(*caller, "send 0 beta::answer 1 1 hex:00", 1);
    // Existence on another system is not asked over the network.
    ASSERT_TRUE(caller->writeLine("exists beta::answer"));
    EXPECT_EQ(caller->waitStdout("exists="), "exists=0");
}

TEST_F(LocalSideTest, RefusedAgainOnceTheRouterStopsAndTakenWhenItIsBack) {
    startBoth();
    auto caller = node(kAlpha, "caller");
    auto answer = node(kBeta, "answer");
    ASSERT_TRUE(caller && answer);
    send(*caller, "send 0 beta::answer 1 1 hex:01", 1);
    ASSERT_TRUE(answer->waitStdout("corr=1 "));
    EXPECT_EQ(lab_.stopRouter(kAlpha), 0);
    send(*caller, "send 0 beta::answer 1 2 hex:02", 0);
    ASSERT_NE(lab_.startRouter(kAlpha, lab_.writeConfig(kAlpha, {kBeta})), nullptr);
    ASSERT_TRUE(lab_.router(kAlpha)->waitStderr("peer beta up"));
    send(*caller, "send 0 beta::answer 1 3 hex:03", 1);
    ASSERT_TRUE(answer->waitStdout("corr=3 "));
}

TEST_F(LocalSideTest, ARouterOfAnotherUserIsNoRouter) {
    // The router runs as nobody; the nodes run as root.
    for (const char* file : {"alpha.key", "alpha.crt"}) {
        ASSERT_EQ(::chown((lab_.certs().directory() + "/" + file).c_str(), kNobody, kNobody), 0);
    }
    const std::string config = lab_.writeConfig(kAlpha, {kBeta});
    ASSERT_EQ(::chmod(config.c_str(), 0644), 0);
    LabProcess* router = lab_.startRouter(kAlpha, config, kNobody);
    ASSERT_NE(router, nullptr);
    ASSERT_TRUE(router->waitStderr("listening on"));
    auto caller = node(kAlpha, "caller");
    ASSERT_TRUE(caller);
    send(*caller, "send 0 beta::answer 1 1 hex:00", 0);
    // Its status is not shown to another user (root may see it).
    LabProcess stranger;
    std::string error;
    ASSERT_TRUE(stranger.start(lab_.net().netns(kAlpha), {RouterLab::binary("zvipcd"), "--status"},
                               {}, &error, 4242))
        << error;
    stranger.closeInput();
    EXPECT_EQ(stranger.wait(), 1);
    EXPECT_NE(lab_.status(kAlpha).find("system alpha"), std::string::npos);
}

TEST_F(LocalSideTest, ForgedAndForeignDatagramsDropped) {
    startBoth();
    struct Forgery {
        const char* bind;
        const char* sender;
        const char* addressee;
        int runAs;
        const char* counter;
    };
    const Forgery forgeries[] = {
        {"-", "caller", "beta::answer", -1, "forged"},             // no node address
        {"caller", "other", "beta::answer", -1, "forged"},         // names another node
        {"caller", "beta::caller", "beta::answer", -1, "forged"},  // claims another system
        {"caller", "caller", "answer", -1, "unknown_system"},      // not for another system
        {"caller", "caller", "gamma::answer", -1, "unknown_system"},
        {"caller", "caller", "beta::answer", kNobody, "foreign_user"},
    };
    for (const Forgery& f : forgeries) {
        const long before = statusValue(kAlpha, f.counter, "dropped");
        LabProcess forger;
        std::string error;
        ASSERT_TRUE(forger.start(
            lab_.net().netns(kAlpha),
            {RouterLab::binary("router_lab_helper"), "forge", f.bind, f.sender, f.addressee}, {},
            &error, f.runAs))
            << error;
        forger.closeInput();
        ASSERT_EQ(forger.wait(), 0) << f.sender;
        // The router reads its socket in order: a status answer given after
        // the datagram was sent has seen it.
        EXPECT_EQ(statusValue(kAlpha, f.counter, "dropped"), before + 1)
            << f.bind << " " << f.sender << " " << f.addressee;
    }
    EXPECT_EQ(statusValue(kAlpha, "local_in"), 0);
    EXPECT_EQ(statusValue(kBeta, "net_in"), 0);
}

}  // namespace
}  // namespace zv::routertest
