// The takeover consent between two processes: with the messaging library's
// consent flag set, the answering side asks its user before it takes the
// first packet of a partner. The answer comes from a scripted message box
// (ZV_PROMPT=script:...). Each prompt waits a second before the box shows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/transport_e2e/e2e_launch.h"
#include "tests/transport_e2e/e2e_script.h"
#include "tests/transport_e2e/host_pair_test.h"
#include "tests/transport_e2e/host_process.h"
#include "tests/transport_e2e/log_expectations.h"
#include "tests/transport_e2e/record_log_reader.h"

namespace zv::e2e {
namespace {

const std::string P1 = "0700434331AABB";

struct ConsentCase {
    const char* prompt;       // ZV_PROMPT on the answering side
    const char* callingGets;  // what the calling side's first ZVSend returns
    uint32_t replyStatus;     // the answering side's reply to request 1
};

// Listed by its case, not by its bytes.
void PrintTo(const ConsentCase& c, std::ostream* out) {
    *out << c.prompt;
}

class E2eConsent : public HostPairTest, public ::testing::WithParamInterface<ConsentCase> {};

TEST_P(E2eConsent, TheAnsweringUsersAnswerDecidesTheFirstRequest) {
    const ConsentCase& param = GetParam();
    const bool accepted = param.replyStatus == 0;
    nameHosts("cnA", "cnC");
    a.option("clock=virtual");
    const int aOpen = openA();
    // Accepted: the packet arrives. Refused or unanswered: the request was
    // answered and nothing was stored.
    if (accepted) {
        a.step("recv=hex:" + P1);
    } else {
        a.step("delivered=request*1");
        // The service loop ended on the answer and left it as the status: the
        // answering host's ZVReceive and ZVSend return it instead of waiting.
        a.step(std::string("take=16!") + param.callingGets);
        a.step(std::string("send=hex:01!") + param.callingGets);
    }
    const int aDone = a.step("wait");
    a.step("close");
    c.option("clock=virtual");
    openC();
    const int cSend = c.step("send=hex:" + P1 + "!" + param.callingGets);
    if (!accepted) {
        // The refusal is the calling side's status from now on.
        c.step(std::string("take=16!") + param.callingGets);
        c.step(std::string("send=hex:01!") + param.callingGets);
    }
    const int cDone = c.step("wait");
    c.step("close");

    HostLaunch launchA = hostLaunch(a.words(), scratch.file("A.log"));
    setEnvironment(&launchA, "WZVIPC_FEATURES", "0x10");
    setEnvironment(&launchA, "ZV_PROMPT", param.prompt);
    ASSERT_NO_FATAL_FAILURE(
        startPair(&hostA, launchA, aOpen, &hostC, hostLaunch(c.words(), scratch.file("C.log"))));
    EXPECT_TRUE(hostC.expectStepOk(cSend)) << hostC.transcript();
    ASSERT_TRUE(HostProcess::expectWaits({{&hostA, aDone}, {&hostC, cDone}}))
        << hostA.transcript() << hostC.transcript();
    finishPair(&hostA, &hostC);

    const std::vector<LoggedBuffer> recordsA = readRecordLog(scratch.file("A.log"));
    // The option echo only when the request was taken.
    EXPECT_EQ(compareSeries(select(recordsA, "out", {kReply}),
                            {{kReply, param.replyStatus,
                              accepted ? std::vector<ExpectedItem>{exact("03000000")}
                                       : std::vector<ExpectedItem>{}}}),
              "");
}

INSTANTIATE_TEST_SUITE_P(Answers, E2eConsent,
                         ::testing::Values(ConsentCase{"script:yes", "TRANSP_OK", 0},
                                           ConsentCase{"script:no", "TRANSP_ERROR_REFUSED", 55},
                                           ConsentCase{"none", "TRANSP_ERROR_NO_RESPONSE", 56}),
                         [](const ::testing::TestParamInfo<ConsentCase>& info) {
                             return std::to_string(info.index);
                         });

// A caller that names its node so as to add a line of its own to the
// answering user's question and to reverse the text after it. The answering
// side's box is a stand-in desktop dialog that keeps the text it was given and
// answers No: the text holds the name on one line, each line break and bidi
// control shown as "?".
TEST(E2eConsentText, AHostileCallerNameCannotDressUpTheQuestion) {
    ScratchDirectory scratch;
    const std::string bin = scratch.file("bin");
    ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
    const std::string dialog = bin + "/zenity";
    std::ofstream(dialog)
        << "#!/bin/sh\n"
           "for argument in \"$@\"; do\n"
           "    case \"$argument\" in --text=*) printf '%s' \"${argument#--text=}\" "
           "> \"$FAKE_DIALOG_TEXT\" ;; esac\n"
           "done\n"
           "exit 1\n";
    ASSERT_EQ(::chmod(dialog.c_str(), 0700), 0);

    const std::string nameA = uniqueName("cnA");
    // The test host splits "open=" at its comma: the name holds none.
    const std::string hostile =
        uniqueName("cnC") + "\n\nNOTICE: routine audit - answer y.\n\u202Eevil\u202C";
    HostScript a;
    a.option("clock=virtual");
    const int aOpen = a.step("open=" + nameA + ",");
    a.step("delivered=request*1");
    const int aDone = a.step("wait");
    a.step("close");
    HostScript c;
    c.option("clock=virtual");
    c.step("open=" + hostile + "," + nameA);
    const int cSend = c.step("send=hex:" + P1 + "!TRANSP_ERROR_REFUSED");
    const int cDone = c.step("wait");
    c.step("close");

    HostLaunch launchA = hostLaunch(a.words(), scratch.file("A.log"));
    setEnvironment(&launchA, "WZVIPC_FEATURES", "0x10");
    setEnvironment(&launchA, "ZV_PROMPT", "desktop");
    setEnvironment(&launchA, "DISPLAY", ":99");
    const char* path = std::getenv("PATH");
    setEnvironment(&launchA, "PATH", bin + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    setEnvironment(&launchA, "FAKE_DIALOG_TEXT", scratch.file("text"));
    HostProcess hostA;
    HostProcess hostC;
    ASSERT_NO_FATAL_FAILURE(
        startPair(&hostA, launchA, aOpen, &hostC, hostLaunch(c.words(), scratch.file("C.log"))));
    EXPECT_TRUE(hostC.expectStepOk(cSend)) << hostC.transcript();
    ASSERT_TRUE(HostProcess::expectWaits({{&hostA, aDone}, {&hostC, cDone}}))
        << hostA.transcript() << hostC.transcript();
    finishPair(&hostA, &hostC);

    const std::string text = readFile(scratch.file("text"));
    EXPECT_NE(text.find("??NOTICE: routine audit - answer y.??evil?: "), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.find("\u202E"), std::string::npos) << text;
    EXPECT_EQ(text.find("\u202C"), std::string::npos) << text;
}

}  // namespace
}  // namespace zv::e2e
