// Who may answer a request: the addressee's node, however its name is spelt,
// and nobody else.
#include <gtest/gtest.h>

#include <string>

#include "ipc/reply_origin.h"

namespace zv::ipc {
namespace {

struct OriginCase {
    const char* label;
    const char* addressee;
    const char* sender;
    bool accepted;
};

// Listed by its case name, not by its bytes.
void PrintTo(const OriginCase& c, std::ostream* out) {
    *out << c.label;
}

// Spelt in mixed case on purpose: the cases write it "alpha" and "ALPHA", so they pass only if the
// system part is compared without regard to case.
std::string localSystem() {
    return "Alpha";
}

std::string noSystem() {
    return {};
}

class ReplyOriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(ReplyOriginTest, OnlyTheAddresseeAnswers) {
    const OriginCase& c = GetParam();
    EXPECT_EQ(isReplyFromAddressee(c.addressee, c.sender, &localSystem), c.accepted)
        << c.addressee << " answered by " << c.sender;
}

// The rules behind the table: a prefix naming this system counts as no prefix, so "ALPHA::answer"
// equals "answer". The node part must match exactly, so "Answer" is refused. For another system
// both parts must agree, and an empty part on either side of "::" matches nothing here.
const OriginCase kOriginCases[] = {
    {"SameLocalName", "answer", "answer", true},
    {"OtherLocalNode", "answer", "thief", false},
    {"LocalNameDifferingInCase", "answer", "Answer", false},
    {"PrefixOfTheName", "answer", "answe", false},
    {"AddressedWithThisSystem", "alpha::answer", "answer", true},
    {"AnsweredWithThisSystem", "answer", "ALPHA::answer", true},
    {"OtherNodeWithThisSystem", "alpha::answer", "thief", false},
    {"OtherSystemSameSpelling", "beta::answer", "beta::answer", true},
    {"OtherSystemOtherCase", "beta::answer", "BETA::answer", true},
    {"ThirdSystemSameNode", "beta::answer", "gamma::answer", false},
    {"OtherSystemOtherNode", "beta::answer", "beta::thief", false},
    {"LocalNodeForOtherSystem", "beta::answer", "answer", false},
    {"OtherSystemForLocalNode", "answer", "beta::answer", false},
    {"EmptySystemPart", "answer", "::answer", false},
    {"EmptyNodePart", "beta::", "beta::x", false},
    {"EmptySender", "answer", "", false},
};

// The labels become part of the test names, for which GoogleTest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Names, ReplyOriginTest, ::testing::ValuesIn(kOriginCases),
                         [](const ::testing::TestParamInfo<OriginCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(ReplyOriginWithoutSystemName, OnlyEqualNamesPass) {
    // Without the system's name a spelt-out local name cannot be judged.
    EXPECT_TRUE(isReplyFromAddressee("alpha::answer", "alpha::answer", &noSystem));
    // With the system known as "Alpha" this same pair is accepted above (AddressedWithThisSystem).
    EXPECT_FALSE(isReplyFromAddressee("alpha::answer", "answer", &noSystem));
    EXPECT_FALSE(isReplyFromAddressee("answer", "::answer", &noSystem));
    // Passing no function at all gives the same refusal as a function that returns an empty name.
    EXPECT_FALSE(isReplyFromAddressee("answer", "::answer", nullptr));
}

}  // namespace
}  // namespace zv::ipc
