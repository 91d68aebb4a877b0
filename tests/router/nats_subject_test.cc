// The subjects of the NATS carrier, and the peer table that `peer *` grows.
#include <gtest/gtest.h>

#include "messaging/zvipcd/nats_subject.h"
#include "messaging/zvipcd/peer_table.h"

namespace zv::zvipcd {
namespace {

// Both names are lowered while hyphens, underscores and digits stay. The called system comes
// first, the caller last; an inbox leaves the caller open with a star.
TEST(NatsSubjectTest, BuiltInLowerCase) {
    EXPECT_EQ(subjectFor("DESK42", "Console-1"), "kadzv32.to.desk42.from.console-1");
    EXPECT_EQ(inboxSubject("Desk_42"), "kadzv32.to.desk_42.from.*");
}

struct SubjectCase {
    const char* label;
    const char* subject;
    const char* to;  // null: refused
    const char* from;
};

// Listed by its case name, not by its bytes.
void PrintTo(const SubjectCase& c, std::ostream* out) {
    *out << c.label;
}

class NatsSubjectParseTest : public ::testing::TestWithParam<SubjectCase> {};

// Both views start with a marker, so a refused subject can be seen to leave the target as it was.
// When the expected target is null, the expected sender is not read.
TEST_P(NatsSubjectParseTest, Parsed) {
    std::string_view to = "untouched";
    std::string_view from = "untouched";
    const SubjectCase& c = GetParam();
    const bool parsed = parseSubject(c.subject, &to, &from);
    if (c.to == nullptr) {
        EXPECT_FALSE(parsed);
        EXPECT_EQ(to, "untouched");
        return;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(to, c.to);
    EXPECT_EQ(from, c.from);
}

// FromInName has no valid split: cutting at either ".from." leaves a name with dots in it, a and
// b.from.c or a.from.b and c.
INSTANTIATE_TEST_SUITE_P(
    Cases, NatsSubjectParseTest,
    ::testing::Values(SubjectCase{"Plain", "kadzv32.to.alpha.from.beta", "alpha", "beta"},
                      SubjectCase{"Tokens", "kadzv32.to.d-4_2.from.c_1-x", "d-4_2", "c_1-x"},
                      SubjectCase{"UpperCase", "kadzv32.to.Alpha.from.beta", nullptr, nullptr},
                      SubjectCase{"Wildcard", "kadzv32.to.alpha.from.*", nullptr, nullptr},
                      SubjectCase{"ExtraToken", "kadzv32.to.alpha.from.beta.x", nullptr, nullptr},
                      SubjectCase{"FromInName", "kadzv32.to.a.from.b.from.c", nullptr, nullptr},
                      SubjectCase{"EmptyFrom", "kadzv32.to.alpha.from.", nullptr, nullptr},
                      SubjectCase{"EmptyTo", "kadzv32.to..from.beta", nullptr, nullptr},
                      SubjectCase{"OtherPrefix", "other.to.alpha.from.beta", nullptr, nullptr},
                      SubjectCase{"NoFrom", "kadzv32.to.alpha", nullptr, nullptr},
                      SubjectCase{"Empty", "", nullptr, nullptr}),
    [](const ::testing::TestParamInfo<SubjectCase>& info) { return info.param.label; });

// The one configured peer takes index 0, so peers admitted through the wildcard start at 1. Its
// capital letter shows whether a spelling is kept or lowered.
RouterConfig natsConfig(bool anyPeer) {
    RouterConfig config;
    config.system = "desk42";
    config.carrier = CarrierKind::kNats;
    config.peers = {PeerConfig{"Console", {}}};
    config.anyPeer = anyPeer;
    return config;
}

TEST(PeerTableTest, ConfiguredPeersOnlyWithoutWildcard) {
    PeerTable peers(natsConfig(false));
    EXPECT_EQ(peers.find("CONSOLE", true), 0);
    // Asking to admit a name has no effect without the wildcard, and the table does not grow.
    EXPECT_EQ(peers.find("other", true), -1);
    EXPECT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers.greetingNames(), std::vector<std::string>{"Console"});
}

TEST(PeerTableTest, WildcardAdmitsSubjectTokensInLowerCase) {
    PeerTable peers(natsConfig(true));
    // These lookups must come before the admitting one: they show that a name is added only when
    // the second argument is true.
    EXPECT_EQ(peers.find("Desk7"), -1);
    EXPECT_EQ(peers.find("Desk7", false), -1);
    EXPECT_EQ(peers.find("Desk7", true), 1);
    EXPECT_EQ(peers.find("DESK7", true), 1);  // the same system, the same index
    EXPECT_EQ(peers.name(1), "desk7");
    EXPECT_FALSE(peers.configured(1));
    EXPECT_TRUE(peers.configured(0));
    // A dot would make two subject tokens and a star is a wildcard, so neither can be a system's
    // name.
    EXPECT_EQ(peers.find("a.b", true), -1);
    EXPECT_EQ(peers.find("*", true), -1);
    // The admitted desk7 is not listed; the star stands for it, and Console keeps its configured
    // spelling.
    EXPECT_EQ(peers.greetingNames(), (std::vector<std::string>{"Console", "*"}));
}

TEST(PeerTableTest, WildcardStopsAtTheLimit) {
    PeerTable peers(natsConfig(true));
    // Counting from the current size of 1 makes each name match its index, so d5 lands at 5. A
    // full table refuses new names but still finds known ones.
    for (size_t i = peers.size(); i < kMaxKnownPeers; ++i) {
        ASSERT_GE(peers.find("d" + std::to_string(i), true), 0);
    }
    EXPECT_EQ(peers.find("one-more", true), -1);
    EXPECT_EQ(peers.find("d5", true), 5);
}

}  // namespace
}  // namespace zv::zvipcd
