// The messaging library's side of the router: the greeting that lists the
// systems the router links to, and which senders a node takes from the
// router's socket.
#include <gtest/gtest.h>

#include "messaging/remote_route.h"
#include "messaging/sender_check.h"

namespace zv::messaging {
namespace {

TEST(RouterGreetingTest, RoundTrip) {
    const std::string text = buildRouterGreeting("alpha", {"beta", "Gamma"});
    EXPECT_EQ(text, "zvipcd/1 alpha\nbeta\nGamma\n");
    std::string system;
    std::vector<std::string> peers;
    ASSERT_TRUE(parseRouterGreeting(text, &system, &peers));
    EXPECT_EQ(system, "alpha");
    EXPECT_EQ(peers, (std::vector<std::string>{"beta", "Gamma"}));
}

class RouterGreetingRejectTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RouterGreetingRejectTest, Rejected) {
    std::string system = "untouched";
    std::vector<std::string> peers;
    EXPECT_FALSE(parseRouterGreeting(GetParam(), &system, &peers));
    EXPECT_EQ(system, "untouched");
}

INSTANTIATE_TEST_SUITE_P(Cases, RouterGreetingRejectTest,
                         ::testing::Values("", "zvipcd/1 ", "zvipcd/2 alpha\n", "zvipcd/1 alpha",
                                           "zvipcd/1 alpha\nbe ta\n", "zvipcd/1 alpha\n\n",
                                           "zvipcd/1 a:b\n", "hello alpha\n",
                                           "zvipcd/1 alpha\nbeta"));

struct SenderCase {
    const char* label;
    const char* source;
    const char* sender;
    SenderVerdict verdict;
};

// Listed by its case name, not by its bytes.
void PrintTo(const SenderCase& c, std::ostream* out) {
    *out << c.label;
}

class RouterSenderTest : public ::testing::TestWithParam<SenderCase> {};

// "::router" stands for the router's socket, "::other" for any socket that
// is neither the router's nor a node's; anything else is a node's name.
DatagramSource sourceFor(const std::string& source) {
    if (source == "::router") {
        return routerSource();
    }
    if (source == "::other") {
        return DatagramSource{};
    }
    return nodeSource(source);
}

TEST_P(RouterSenderTest, Verdict) {
    EXPECT_EQ(checkSenderName(sourceFor(GetParam().source), GetParam().sender, "alpha"),
              GetParam().verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RouterSenderTest,
    ::testing::Values(
        SenderCase{"RouterBringsOtherSystem", "::router", "beta::DST", SenderVerdict::kGenuine},
        SenderCase{"RouterBringsAnySpelling", "::router", "BeTa::DST", SenderVerdict::kGenuine},
        SenderCase{"RouterCannotNameLocalNode", "::router", "DST", SenderVerdict::kForged},
        SenderCase{"RouterCannotNameThisSystem", "::router", "ALPHA::DST", SenderVerdict::kForged},
        SenderCase{"RouterCannotNameTwoHops", "::router", "beta::gamma::DST",
                   SenderVerdict::kForged},
        SenderCase{"RouterCannotNameEmptyNode", "::router", "beta::", SenderVerdict::kForged},
        SenderCase{"NodeCannotNameOtherSystem", "DST", "beta::DST", SenderVerdict::kForged},
        SenderCase{"NodeStillItself", "DST", "DST", SenderVerdict::kGenuine},
        SenderCase{"NodeAsThisSystem", "DST", "Alpha::DST", SenderVerdict::kGenuine},
        SenderCase{"OtherSocketIsNoRouter", "::other", "beta::DST", SenderVerdict::kForged},
        SenderCase{"OtherSocketIsNoNode", "::other", "DST", SenderVerdict::kForged}),
    [](const ::testing::TestParamInfo<SenderCase>& info) { return info.param.label; });

}  // namespace
}  // namespace zv::messaging
