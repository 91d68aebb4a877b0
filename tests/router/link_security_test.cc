// Who may link to a router, and what a linked peer may send it: a router
// refuses certificates that do not name a peer it is configured for, and
// drops and counts malformed, oversized and misrouted frames of a peer that
// did authenticate, while the link and good frames go on.
#include <gtest/gtest.h>

#include "tests/router/lab_fixture.h"

namespace zv::routertest {
namespace {

constexpr size_t kBeta = 0;
constexpr size_t kGamma = 1;

struct CertificateCase {
    const char* label;
    const char* file;  // gamma's certificate and key
    const char* name;  // the name in it
    bool strangerCa;
    bool betaNamesGamma;
    const char* betaLog;   // what beta logs about the attempt
    const char* gammaLog;  // what gamma logs about its dial
};

// Listed by its case name, not by its bytes.
void PrintTo(const CertificateCase& c, std::ostream* out) {
    *out << c.name;
}

class WrongCertificateTest : public LabTest,
                             public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(WrongCertificateTest, PeerRefused) {
    const CertificateCase& c = GetParam();
    std::string error;
    ASSERT_TRUE(lab_.create({"beta", "gamma"}, &error)) << error;
    ASSERT_TRUE(lab_.certs().issue(c.file, c.name, c.strangerCa, &error)) << error;
    // Beta dials nobody here (it names a system with no router, or gamma):
    // what it logs is about gamma's attempts to reach it.
    const std::vector<size_t> betaPeers =
        c.betaNamesGamma ? std::vector<size_t>{kGamma} : std::vector<size_t>{};
    const std::string betaExtra = c.betaNamesGamma ? "" : "peer delta 10.77.0.99 7411\n";
    LabProcess* beta = lab_.startRouter(kBeta, lab_.writeConfig(kBeta, betaPeers, "", betaExtra));
    ASSERT_NE(beta, nullptr);
    ASSERT_TRUE(beta->waitStderr("listening on"));
    LabProcess* gamma = lab_.startRouter(kGamma, lab_.writeConfig(kGamma, {kBeta}, c.file));
    ASSERT_NE(gamma, nullptr);

    auto refused = beta->waitStderr(c.betaLog);
    ASSERT_TRUE(refused) << "beta logged no refusal";
    EXPECT_NE(refused->find(lab_.net().address(kGamma)), std::string::npos) << *refused;
    ASSERT_TRUE(gamma->waitStderr(c.gammaLog)) << "gamma logged no refusal";
    // Nothing got through, and the refusals are counted.
    auto sender = lab_.startNode(kGamma, "caller", false);
    ASSERT_TRUE(sender);
    send(*sender, "send 0 beta::answer 1 1 hex:00", 1);  // gamma's router takes it, to wait
    EXPECT_GE(statusValue(kBeta, "refused"), 1);
    EXPECT_EQ(statusValue(kBeta, "net_in"), 0);
    EXPECT_EQ(lab_.status(kGamma).find("state=up"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongCertificateTest,
    ::testing::Values(CertificateCase{"SignedByAStranger", "gamma-stranger", "gamma", true, true,
                                      "refused connection from", "peer beta refused"},
                      CertificateCase{"AnotherSystemsName", "gamma-as-delta", "delta", false, true,
                                      "its certificate names no configured peer",
                                      "peer beta refused"},
                      CertificateCase{"NotAConfiguredPeer", "gamma", "gamma", false, false,
                                      "its certificate names no configured peer",
                                      "peer beta refused"}),
    [](const ::testing::TestParamInfo<CertificateCase>& info) { return info.param.label; });

TEST_F(LabTest, PeerPresentingTheWrongNameIsNotDialledEither) {
    // Beta dials gamma, whose router presents a certificate for "delta":
    // beta's check of the name it dialled refuses it.
    std::string error;
    ASSERT_TRUE(lab_.create({"beta", "gamma"}, &error)) << error;
    ASSERT_TRUE(lab_.certs().issue("gamma-as-delta", "delta", false, &error)) << error;
    LabProcess* gamma = lab_.startRouter(
        kGamma, lab_.writeConfig(kGamma, {}, "gamma-as-delta", "peer beta 10.77.0.98 7411\n"));
    ASSERT_NE(gamma, nullptr);
    ASSERT_TRUE(gamma->waitStderr("listening on"));
    LabProcess* beta = lab_.startRouter(kBeta, lab_.writeConfig(kBeta, {kGamma}));
    ASSERT_NE(beta, nullptr);
    auto line = beta->waitStderr("peer gamma refused");
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("certificate"), std::string::npos) << *line;
}

// A peer that authenticated as alpha, written by hand, sending beta frames no
// router sends.
class HandWrittenPeerTest : public LabTest {
  protected:
    void SetUp() override {
        LabTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        std::string error;
        ASSERT_TRUE(lab_.create({"beta", "alpha"}, &error)) << error;
        LabProcess* beta = lab_.startRouter(kBeta, lab_.writeConfig(kBeta, {1}));
        ASSERT_NE(beta, nullptr);
        ASSERT_TRUE(beta->waitStderr("listening on"));
        answer_ = lab_.startNode(kBeta, "answer", true);
        ASSERT_TRUE(answer_);
        ASSERT_TRUE(
            peer_.start(lab_.net().netns(1),
                        {RouterLab::testProgram("router_tls_peer"), lab_.net().address(kBeta),
                         std::to_string(kRouterPort), "alpha", lab_.certs().certificate("alpha"),
                         lab_.certs().key("alpha"), lab_.certs().caFile(), "beta"},
                        {}, &error))
            << error;
        ASSERT_TRUE(peer_.waitStdout("up"));
        ASSERT_TRUE(beta->waitStderr("peer alpha up"));
    }

    // A good buffer through the link, answered: the link still works.
    void expectLinkWorks(const std::string& corr) {
        ASSERT_TRUE(peer_.writeLine("buffer beta - caller answer " + corr + " 0A0B"));
        auto got = answer_->waitStdout("corr=" + corr + " ");
        ASSERT_TRUE(got);
        EXPECT_EQ(wordOf(*got, "from"), "alpha::caller");
        auto back = peer_.waitStdout("corr=" + corr + " ");
        ASSERT_TRUE(back);
        EXPECT_EQ(wordOf(*back, "from"), "answer");
        EXPECT_EQ(wordOf(*back, "to"), "caller");
        EXPECT_EQ(wordOf(*back, "calledAs"), "alpha");
        EXPECT_EQ(wordOf(*back, "first"), "0A0B");
    }

    std::unique_ptr<LabProcess> answer_;
    LabProcess peer_;
};

struct FrameCase {
    const char* label;
    std::string command;
    const char* counter;
};

// Listed by its case name, not by its bytes.
void PrintTo(const FrameCase& c, std::ostream* out) {
    *out << c.label;
}

class BadFrameTest : public HandWrittenPeerTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(BadFrameTest, DroppedCountedAndTheLinkGoesOn) {
    expectLinkWorks("1");
    const long before = statusValue(kBeta, GetParam().counter, "dropped");
    ASSERT_TRUE(peer_.writeLine(GetParam().command));
    expectLinkWorks("2");  // the bad frame came first on the stream
    EXPECT_EQ(statusValue(kBeta, GetParam().counter, "dropped"), before + 1);
    EXPECT_EQ(statusValue(kBeta, "local_out"), 2);
}

// A BUFFER frame (type 2) whose payload is the spellings "b" and none, then
// a 32-byte buffer that claims 33 bytes.
const std::string kShortBuffer =
    "raw 2400000002"
    "016200"
    "210000002000" +
    std::string(52, '0');

INSTANTIATE_TEST_SUITE_P(
    Cases, BadFrameTest,
    ::testing::Values(
        FrameCase{"UnknownType", "raw 0200000009FF", "malformed"},
        FrameCase{"BufferFailingItsLengths", kShortBuffer, "malformed"},
        FrameCase{"QualifiedNamesInside", "buffer beta - beta::x answer 5 00", "malformed"},
        FrameCase{"ForAnotherSystem", "buffer gamma - caller answer 5 00", "misrouted"},
        FrameCase{"OverTheLimit", "skip 16777990", "oversized"},
        FrameCase{"EmptyFrame", "raw 00000000", "oversized"},
        FrameCase{"ForNoSuchNode", "buffer beta - caller nobody 5 00", "undeliverable"}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.label; });

TEST_F(HandWrittenPeerTest, DroppedCountsLogged) {
    ASSERT_TRUE(peer_.writeLine("raw 0200000009FF"));
    ASSERT_TRUE(lab_.router(kBeta)->waitStderr("dropped malformed=1 "));
}

struct HintCase {
    const char* label;
    const char* senderAs;
    const char* seen;  // the sender the answering node sees
};

// Listed by its case name, not by its bytes.
void PrintTo(const HintCase& c, std::ostream* out) {
    *out << c.label;
}

class SpellingHintTest : public HandWrittenPeerTest,
                         public ::testing::WithParamInterface<HintCase> {};

TEST_P(SpellingHintTest, PeerMaySpellOnlyItsOwnName) {
    ASSERT_TRUE(
        peer_.writeLine(std::string("buffer beta ") + GetParam().senderAs + " caller answer 9 00"));
    auto got = answer_->waitStdout("corr=9 ");
    ASSERT_TRUE(got);
    EXPECT_EQ(wordOf(*got, "from"), GetParam().seen);
    // The reply goes back with the spelling the peer's caller used for beta.
    auto back = peer_.waitStdout("corr=9 ");
    ASSERT_TRUE(back);
    EXPECT_EQ(wordOf(*back, "senderAs"), "beta");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpellingHintTest,
    ::testing::Values(HintCase{"NoHint", "-", "alpha::caller"},
                      HintCase{"OwnNameAnotherCase", "ALPHA", "ALPHA::caller"},
                      HintCase{"AnotherSystemsName", "gamma", "alpha::caller"}),
    [](const ::testing::TestParamInfo<HintCase>& info) { return info.param.label; });

}  // namespace
}  // namespace zv::routertest
