// Buffers carried between two systems through their routers, on the
// messaging library's C entry points: the names each side sees, replies and
// echo replies finding their way back, byte-exact items small and large.
#include <gtest/gtest.h>

#include "tests/router/lab_fixture.h"

namespace zv::routertest {
namespace {

constexpr size_t kAlpha = 0;
constexpr size_t kBeta = 1;

class CarryTest : public LabTest {
  protected:
    void SetUp() override {
        LabTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        startLinked({"alpha", "beta"});
    }
};

// However the calling side spells the other system, it sees replies and
// requests from there spelt the same way (its partner check is a byte
// comparison), while the answering side sees the caller as alpha::NODE.
class SpellingTest : public CarryTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SpellingTest, NamesAsEachSideWroteThem) {
    const std::string spelt = GetParam();
    auto caller = node(kAlpha, "caller");
    auto answer = node(kBeta, "answer", true);
    ASSERT_TRUE(caller && answer);

    send(*caller, "send 0 " + spelt + "::answer 5 300 hex:616263,hex:01000000");
    auto got = answer->waitStdout("recv kind=0");
    ASSERT_TRUE(got);
    EXPECT_EQ(wordOf(*got, "from"), "alpha::caller");
    EXPECT_EQ(wordOf(*got, "to"), "answer");
    EXPECT_EQ(wordOf(*got, "seq"), "5");
    EXPECT_EQ(wordOf(*got, "corr"), "300");
    EXPECT_EQ(wordOf(*got, "items"), "2");
    EXPECT_EQ(wordOf(*got, "first"), "616263");
    const std::string digest = wordOf(*got, "digest");

    auto reply = caller->waitStdout("recv kind=1");
    ASSERT_TRUE(reply);
    EXPECT_EQ(wordOf(*reply, "from"), spelt + "::answer");
    EXPECT_EQ(wordOf(*reply, "to"), "caller");
    EXPECT_EQ(wordOf(*reply, "corr"), "300");
    EXPECT_EQ(wordOf(*reply, "digest"), digest);

    // The echo reply, built from the request's names byte for byte.
    send(*caller, "send 2 " + spelt + "::answer 240000 301 -");
    auto echo = caller->waitStdout("recv kind=3");
    ASSERT_TRUE(echo);
    EXPECT_EQ(wordOf(*echo, "from"), spelt + "::answer");
    EXPECT_EQ(wordOf(*echo, "to"), "caller");
    EXPECT_EQ(wordOf(*echo, "corr"), "301");
    EXPECT_EQ(wordOf(*echo, "items"), "0");

    // The answering side writes to the caller as it saw it; the caller sees
    // the request come from the name it wrote itself.
    send(*answer, "send 0 alpha::caller 1 77 hex:0102");
    auto request = caller->waitStdout("recv kind=0");
    ASSERT_TRUE(request);
    EXPECT_EQ(wordOf(*request, "from"), spelt + "::answer");
    EXPECT_EQ(wordOf(*request, "corr"), "77");
    EXPECT_EQ(wordOf(*request, "first"), "0102");
}

INSTANTIATE_TEST_SUITE_P(Spellings, SpellingTest, ::testing::Values("beta", "BETA", "bEtA"));

TEST_F(CarryTest, SenderSpeltWithThisSystemIsThePlainNode) {
    auto caller = node(kAlpha, "caller");
    auto answer = node(kBeta, "answer");
    ASSERT_TRUE(caller && answer);
    send(*caller, "sendas ALPHA::caller 0 beta::answer 1 9 hex:00");
    auto got = answer->waitStdout("recv kind=0");
    ASSERT_TRUE(got);
    EXPECT_EQ(wordOf(*got, "from"), "alpha::caller");
}

struct SizeCase {
    const char* label;
    std::string items;
};

// Listed by its case name, not by its bytes.
void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.label;
}

class LargeBufferTest : public CarryTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(LargeBufferTest, ItemsArriveByteExact) {
    auto caller = node(kAlpha, "caller");
    auto answer = node(kBeta, "answer", true);
    ASSERT_TRUE(caller && answer);
    send(*caller, "send 0 beta::answer 3 42 " + GetParam().items);
    auto got = answer->waitStdout("recv kind=0");
    auto reply = caller->waitStdout("recv kind=1");
    ASSERT_TRUE(got && reply);
    // The digest the sending helper would compute for the same items.
    EXPECT_EQ(wordOf(*got, "digest"), wordOf(*reply, "digest"));
    EXPECT_EQ(wordOf(*reply, "corr"), "42");
    EXPECT_NE(wordOf(*got, "items"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LargeBufferTest,
    ::testing::Values(SizeCase{"JustInline", "fill:65000:1"},
                      SizeCase{"MemoryFile", "fill:1048576:2"},
                      SizeCase{"ManyItems", "fill:0:3,fill:1:4,fill:70000:5,hex:00,fill:300:6"},
                      SizeCase{"FourMiB", "fill:4194304:7"}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.label; });

TEST_F(CarryTest, ItemsMatchWhatWasSent) {
    auto caller = node(kAlpha, "caller");
    auto answer = node(kBeta, "answer");
    ASSERT_TRUE(caller && answer);
    // A local buffer with the same items gives the digest to compare with.
    auto local = node(kBeta, "local");
    ASSERT_TRUE(local);
    const std::string items = "fill:200000:9,hex:DEADBEEF";
    send(*caller, "send 0 beta::answer 1 1 " + items);
    send(*local, "send 0 answer 1 2 " + items);
    auto remote = answer->waitStdout("corr=1 ");
    auto same = answer->waitStdout("corr=2 ");
    ASSERT_TRUE(remote && same);
    EXPECT_EQ(wordOf(*remote, "digest"), wordOf(*same, "digest"));
    EXPECT_EQ(wordOf(*same, "from"), "local");
}

TEST_F(CarryTest, StatusCountsWhatWasCarried) {
    auto caller = node(kAlpha, "caller");
    auto answer = node(kBeta, "answer", true);
    ASSERT_TRUE(caller && answer);
    for (int i = 0; i < 3; ++i) {
        send(*caller, "send 0 beta::answer 1 " + std::to_string(i) + " hex:00");
        ASSERT_TRUE(caller->waitStdout("recv kind=1"));
    }
    EXPECT_EQ(statusValue(kAlpha, "local_in"), 3);
    EXPECT_EQ(statusValue(kAlpha, "net_in"), 3);
    EXPECT_EQ(statusValue(kBeta, "local_out"), 3);
    EXPECT_EQ(statusValue(kBeta, "sent", "peer alpha"), 3);
    const std::string status = lab_.status(kBeta);
    EXPECT_NE(status.find("system beta "), std::string::npos) << status;
    EXPECT_NE(status.find("peer alpha state=up"), std::string::npos) << status;
    EXPECT_NE(status.find("dropped malformed=0"), std::string::npos) << status;
}

TEST_F(CarryTest, NoSuchNodeOnTheOtherSideCounted) {
    auto caller = node(kAlpha, "caller");
    ASSERT_TRUE(caller);
    // Accepted here (the router links to beta); beta has no such node.
    send(*caller, "send 0 beta::nobody 1 1 hex:00");
    ASSERT_TRUE(lab_.router(kBeta)->waitStderr("undeliverable=1"));
}

}  // namespace
}  // namespace zv::routertest
