// The local side of the router: a buffer for another system goes to this
// system's router of this user; it is refused at once when that router does
// not link to the system, and lost (counted) while no router of this user
// runs; what the router takes from local sockets is checked like a node
// checks it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include <signal.h>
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

    // The node's counters: lost for want of a router, refused for another system.
    static std::pair<long, long> counters(LabProcess& node) {
        EXPECT_TRUE(node.writeLine("counters"));
        const std::optional<std::string> line = node.waitStdout("counters ");
        if (!line) {
            ADD_FAILURE() << "no counters";
            return {-1, -1};
        }
        return {std::stol(wordOf(*line, "lost_no_router")),
                std::stol(wordOf(*line, "refused_other_system"))};
    }
};

TEST_F(LocalSideTest, LostAndCountedWithoutARouter) {
    auto caller = node(kAlpha, "caller");
    ASSERT_TRUE(caller);
    send(*caller, "send 0 beta::answer 1 1 hex:00", 1);
    send(*caller, "send 0 beta::answer 1 2 hex:00", 1);
    EXPECT_EQ(counters(*caller), std::make_pair(2L, 0L));
    // A NODE with "::" is no name, router or not.
    send(*caller, "send 0 beta::two::hops 1 3 hex:00", 0);
    EXPECT_EQ(counters(*caller), std::make_pair(2L, 1L));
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

TEST_F(LocalSideTest, LostWhileTheRouterIsGoneAndCarriedWhenItIsBack) {
    startBoth();
    auto caller = node(kAlpha, "caller");
    auto answer = node(kBeta, "answer");
    ASSERT_TRUE(caller && answer);
    send(*caller, "send 0 beta::answer 1 1 hex:01", 1);
    ASSERT_TRUE(answer->waitStdout("corr=1 "));
    // Killed: it leaves its socket files and lock behind, as a crash does.
    lab_.router(kAlpha)->signal(SIGKILL);
    lab_.router(kAlpha)->wait();
    send(*caller, "send 0 beta::answer 1 2 hex:02", 1);
    EXPECT_EQ(counters(*caller), std::make_pair(1L, 0L));
    ASSERT_NE(lab_.startRouter(kAlpha, lab_.writeConfig(kAlpha, {kBeta})), nullptr);
    ASSERT_TRUE(lab_.router(kAlpha)->waitStderr("peer beta up"));
    send(*caller, "send 0 beta::answer 1 3 hex:03", 1);
    ASSERT_TRUE(answer->waitStdout("corr=3 "));
    EXPECT_EQ(counters(*caller), std::make_pair(1L, 0L));
    // The buffer lost meanwhile never turns up.
    for (const std::string& line : answer->stdoutLines()) {
        EXPECT_EQ(line.find("corr=2 "), std::string::npos) << line;
    }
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
    // For root's nodes there is no router: their buffers are lost.
    auto caller = node(kAlpha, "caller");
    ASSERT_TRUE(caller);
    send(*caller, "send 0 beta::answer 1 1 hex:00", 1);
    EXPECT_EQ(counters(*caller), std::make_pair(1L, 0L));
    // Its status is shown to its own user only.
    LabProcess stranger;
    std::string error;
    ASSERT_TRUE(stranger.start(lab_.net().netns(kAlpha), {RouterLab::binary("zvipcd"), "--status"},
                               {}, &error, 4242))
        << error;
    stranger.closeInput();
    EXPECT_EQ(stranger.wait(), 1);
    EXPECT_EQ(lab_.status(kAlpha).find("system alpha"), std::string::npos);
    EXPECT_NE(lab_.status(kAlpha, kNobody).find("system alpha"), std::string::npos);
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
    // The router's directory, as a process of its user sees it.
    LabProcess where;
    std::string error;
    ASSERT_TRUE(where.start(lab_.net().netns(kAlpha),
                            {RouterLab::testProgram("router_lab_helper"), "where"}, {}, &error))
        << error;
    where.closeInput();
    ASSERT_EQ(where.wait(), 0);
    ASSERT_EQ(where.stdoutLines().size(), 1u);
    const std::string directory = where.stdoutLines()[0];

    const Forgery forgeries[] = {
        {"-", "caller", "beta::answer", -1, "forged"},             // no node address
        {"caller", "other", "beta::answer", -1, "forged"},         // names another node
        {"caller", "beta::caller", "beta::answer", -1, "forged"},  // claims another system
        {"caller", "caller", "answer", -1, "unknown_system"},      // not for another system
        {"caller", "caller", "gamma::answer", -1, "unknown_system"},
        // Another user does not get as far as the router's queue.
        {"caller", "caller", "beta::answer", kNobody, nullptr},
    };
    for (const Forgery& f : forgeries) {
        const char* counter = f.counter != nullptr ? f.counter : "foreign_user";
        const long before = statusValue(kAlpha, counter, "dropped");
        LabProcess forger;
        ASSERT_TRUE(forger.start(lab_.net().netns(kAlpha),
                                 {RouterLab::testProgram("router_lab_helper"), "forge", f.bind,
                                  f.sender, f.addressee, directory},
                                 {}, &error, f.runAs))
            << error;
        forger.closeInput();
        ASSERT_EQ(forger.wait(), f.counter != nullptr ? 0 : 3) << f.sender;
        // The router reads its socket in order: a status answer given after
        // the datagram was sent has seen it.
        EXPECT_EQ(statusValue(kAlpha, counter, "dropped"), before + (f.counter != nullptr ? 1 : 0))
            << f.bind << " " << f.sender << " " << f.addressee;
    }
    EXPECT_EQ(statusValue(kAlpha, "local_in"), 0);
    EXPECT_EQ(statusValue(kBeta, "net_in"), 0);
}

}  // namespace
}  // namespace zv::routertest
