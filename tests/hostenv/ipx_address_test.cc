// The IPX rule on the node options N, N2 and N3.
#include <gtest/gtest.h>

#include <string>

#include "hostenv/ipx_address.h"
#include "tests/hostenv/test_support.h"

namespace zv::hostenv::testing {
namespace {

// One row serves the test on the bare text and the tests through the options. Where rewritten is
// false, afterRule and afterFirstStep are the same text.
struct IpxCase {
    const char* label;
    const char* value;
    const char* afterRule;       // what N stores
    const char* afterFirstStep;  // what N2 and N3 store
    bool rewritten;              // whether an N2 or N3 value replaces N
};

// Listed by its case name, not by its bytes.
void PrintTo(const IpxCase& c, std::ostream* out) {
    *out << c.label;
}

// In the worked example the network is at indexes 5 to 12, a colon at 13 and twelve node digits
// follow, 26 characters in all. The first step turns that colon into a dot. The rewrite then puts
// "IPX::" in front and drops the network's leading zeros but never its last digit, so 0000ABCD
// becomes ABCD and 00000000 becomes 0. Rows of 25 and 27 characters get the dot but no rewrite.
const IpxCase IPX_CASES[] = {
    {"WorkedExample", "IPX::0000ABCD:001122334455", "IPX::ABCD.001122334455",
     "IPX::0000ABCD.001122334455", true},
    {"AllZeroNetworkKeepsOneZero", "IPX::00000000:001122334455", "IPX::0.001122334455",
     "IPX::00000000.001122334455", true},
    {"CharactersThreeAndFourAreDropped", "IPXAB0000ABCD:001122334455", "IPX::ABCD.001122334455",
     "IPXAB0000ABCD.001122334455", true},
    {"PrefixInAnyCaseResultInUpperCase", "ipx::0000abcd:001122334455", "IPX::abcd.001122334455",
     "ipx::0000abcd.001122334455", true},
    {"OnlyLeadingZerosGo", "IPX::10000000:001122334455", "IPX::10000000.001122334455",
     "IPX::10000000.001122334455", true},
    {"LastNetworkDigitKept", "IPX::00000001:001122334455", "IPX::1.001122334455",
     "IPX::00000001.001122334455", true},
    {"DigitsAreNotValidated", "IPX::00zz0000:0011223344ZZ", "IPX::zz0000.0011223344ZZ",
     "IPX::00zz0000.0011223344ZZ", true},
    {"NoColonAtIndex13StillRewritten", "IPX::0000ABCDX001122334455", "IPX::ABCDX001122334455",
     "IPX::0000ABCDX001122334455", true},
    {"ShorterThan14KeepsAllCharacters", "IPX:1:2", "IPX:1:2", "IPX:1:2", false},
    {"Exactly13CharactersKeepsAll", "IPX::0000ABCD", "IPX::0000ABCD", "IPX::0000ABCD", false},
    {"Exactly14CharactersColonBecomesDot", "IPX::0000ABCD:", "IPX::0000ABCD.", "IPX::0000ABCD.",
     false},
    {"ShortAddressColonBecomesDot", "IPX::0000ABCD:0011", "IPX::0000ABCD.0011",
     "IPX::0000ABCD.0011", false},
    {"TwentyFiveCharactersNotRewritten", "IPX::0000ABCD:00112233445", "IPX::0000ABCD.00112233445",
     "IPX::0000ABCD.00112233445", false},
    {"TwentySevenCharactersNotRewritten", "IPX::0000ABCD:0011223344556",
     "IPX::0000ABCD.0011223344556", "IPX::0000ABCD.0011223344556", false},
    {"OtherPrefixUntouched", "NET::0000ABCD:001122334455", "NET::0000ABCD:001122334455",
     "NET::0000ABCD:001122334455", false},
    {"PrefixNotAtStartUntouched", "xIPX:0000ABCD:001122334455", "xIPX:0000ABCD:001122334455",
     "xIPX:0000ABCD:001122334455", false},
    {"ShorterThanPrefix", "IP", "IP", "IP", false},
    {"Empty", "", "", "", false},
};

class IpxRule : public ::testing::TestWithParam<IpxCase> {};

TEST_P(IpxRule, OnTheText) {
    std::string text = GetParam().value;
    applyIpxRule(&text);
    EXPECT_EQ(text, GetParam().afterRule);
    // The rule may replace or drop characters but must not lengthen the text: the 26 characters of
    // the worked example become 22.
    EXPECT_LE(text.size(), std::string(GetParam().value).size());
}

TEST_P(IpxRule, NodeOptionGetsTheWholeRule) {
    FakeHostServices services;
    CommandLine record(0, services);
    record.onOption("N", GetParam().value);
    EXPECT_EQ(record.optionN, GetParam().afterRule);
    EXPECT_EQ(record.remoteMode, 1);
}

// N is filled with "earlier" first, so that a value which does not qualify can be seen to leave it
// alone, while a qualifying one overwrites it. The lower-case "n3" also checks that the name is
// matched in either case.
TEST_P(IpxRule, SecondAndThirdNodeKeepFirstStepAndRewriteN) {
    for (const char* name : {"N2", "n3"}) {
        FakeHostServices services;
        CommandLine record(0, services);
        record.onOption("N", "earlier");
        record.onOption(name, GetParam().value);
        const CommandLine::Text& own = name[1] == '2' ? record.optionN2 : record.optionN3;
        EXPECT_EQ(own, GetParam().afterFirstStep) << name;
        EXPECT_EQ(record.optionN, GetParam().rewritten ? GetParam().afterRule : "earlier") << name;
        EXPECT_EQ(record.remoteMode, 1) << name;
    }
}

// The labels become test names, so they must be unique and hold only letters, digits and
// underscores. These tests run as suite Table/IpxRule, apart from the plain TESTs below that use
// the name IpxRule.
INSTANTIATE_TEST_SUITE_P(Table, IpxRule, ::testing::ValuesIn(IPX_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(IpxRule, RewriteOfTextThatDoesNotQualifyIsUnchanged) {
    EXPECT_EQ(rewriteIpxAddress("IPX:1"), "IPX:1");
    EXPECT_EQ(rewriteIpxAddress(""), "");
}

// Options act in the order given, and the last one to write N wins. /N2 first puts the rewritten
// address in N, then /N:plain replaces it without touching N2. The second parseText works on the
// same record, so /N3 overwrites "plain" in turn.
TEST(IpxRule, LaterNodeOptionReplacesRewrittenAddress) {
    FakeHostServices services;
    CommandLine record(0, services);
    record.parseText("/N2:IPX::0000ABCD:001122334455 /N:plain");
    EXPECT_EQ(record.optionN, "plain");
    EXPECT_EQ(record.optionN2, "IPX::0000ABCD.001122334455");
    record.parseText("/N3:IPX::00000000:001122334455");
    EXPECT_EQ(record.optionN, "IPX::0.001122334455");
}

// "IPX:1:2" has seven characters, too few for either step. N must stay absent, not become empty,
// yet a node was named and remote mode is on.
TEST(IpxRule, SecondNodeWithoutRewriteLeavesNAbsent) {
    FakeHostServices services;
    CommandLine record(0, services);
    record.parseText("/N2:IPX:1:2");
    EXPECT_FALSE(record.optionN.has_value());
    EXPECT_EQ(record.optionN2, "IPX:1:2");
    EXPECT_EQ(record.remoteMode, 1);
}

}  // namespace
}  // namespace zv::hostenv::testing
