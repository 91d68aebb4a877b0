// Local node names and the resolution of addressee names.
#include "messaging/node_name.h"

#include <gtest/gtest.h>

#include <string>

#include "messaging/limits.h"

namespace zv::messaging {
namespace {

TEST(NodeName, LocalNamesThatCanBeRegistered) {
    EXPECT_TRUE(isValidLocalNodeName("GLTService"));
    EXPECT_TRUE(isValidLocalNodeName("a"));
    EXPECT_TRUE(isValidLocalNodeName("node-1:x"));  // a single colon is a plain character
    EXPECT_TRUE(isValidLocalNodeName(std::string(kMaxNodeNameLength, 'n')));
    EXPECT_FALSE(isValidLocalNodeName(""));
    EXPECT_FALSE(isValidLocalNodeName(std::string(kMaxNodeNameLength + 1, 'n')));
    EXPECT_FALSE(isValidLocalNodeName("SYS::NODE"));
    EXPECT_FALSE(isValidLocalNodeName(std::string("a\0b", 3)));
}

struct RouteCase {
    const char* name;
    const char* localSystem;
    RouteKind kind;
    const char* system;
    const char* node;
};

// Listed by its case, not by its bytes.
void PrintTo(const RouteCase& c, std::ostream* out) {
    *out << c.name << " from " << c.localSystem;
}

class NodeNameRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(NodeNameRoute, Resolves) {
    const RouteCase& c = GetParam();
    const Route route = resolveName(c.name, c.localSystem);
    EXPECT_EQ(route.kind, c.kind) << c.name;
    if (route.kind != RouteKind::kInvalid) {
        EXPECT_EQ(route.node, c.node) << c.name;
        EXPECT_EQ(route.system, c.system) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeNameRoute,
    ::testing::Values(RouteCase{"DST", "host1", RouteKind::kLocal, "", "DST"},
                      RouteCase{"host1::DST", "host1", RouteKind::kLocal, "", "DST"},
                      RouteCase{"HOST1::DST", "host1", RouteKind::kLocal, "", "DST"},
                      RouteCase{"host2::DST", "host1", RouteKind::kOtherSystem, "host2", "DST"},
                      RouteCase{"host2::a::b", "host1", RouteKind::kOtherSystem, "host2", "a::b"},
                      RouteCase{"host1::a::b", "host1", RouteKind::kInvalid, "", ""},
                      RouteCase{"::DST", "host1", RouteKind::kInvalid, "", ""},
                      RouteCase{"host2::", "host1", RouteKind::kInvalid, "", ""},
                      RouteCase{"", "host1", RouteKind::kInvalid, "", ""},
                      RouteCase{"host1:DST", "host1", RouteKind::kLocal, "", "host1:DST"}));

TEST(NodeName, SystemNamesCompareWithoutAsciiCase) {
    EXPECT_TRUE(sameSystemName("Work-Station7", "work-station7"));
    EXPECT_FALSE(sameSystemName("host1", "host10"));
    EXPECT_FALSE(sameSystemName("h\xc3\xa9", "H\xc3\x89"));  // only ASCII folds
}

}  // namespace
}  // namespace zv::messaging
