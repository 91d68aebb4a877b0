// The partner rule between processes: once the answering side has a partner,
// a third process is answered REPLY_BUSY (also one whose name differs from
// the partner's only in letter case), stores nothing, and the connection with
// the partner goes on undisturbed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "tests/transport_e2e/e2e_launch.h"
#include "tests/transport_e2e/e2e_script.h"
#include "tests/transport_e2e/host_pair_test.h"
#include "tests/transport_e2e/host_process.h"
#include "tests/transport_e2e/log_expectations.h"
#include "tests/transport_e2e/record_log_reader.h"

namespace zv::e2e {
namespace {

class E2ePartnerRule : public HostPairTest {};

TEST_F(E2ePartnerRule, OthersAreAnsweredBusyAndThePartnerGoesOn) {
    nameHosts("prA", "prc");
    std::string upperC = nameC;
    std::transform(upperC.begin(), upperC.end(), upperC.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    ASSERT_NE(upperC, nameC);
    const std::string nameT = uniqueName("prT");

    a.option("clock=virtual");
    const int aOpen = openA();
    a.step("recv=hex:0700434331AABB");
    const int aPartnered = a.step("wait");
    // The intruders' packets are not in the ring: the next packet is C's.
    const int aSecond = a.step("recv=hex:0700434332CCDD");
    const int aDone = a.step("wait");
    a.step("close");
    c.option("clock=virtual");
    openC();
    c.step("send=hex:0700434331AABB");
    const int cFirst = c.step("wait");
    const int cSecond = c.step("send=hex:0700434332CCDD");
    const int cDone = c.step("wait");
    c.step("close");

    ASSERT_NO_FATAL_FAILURE(startHosts(aOpen));
    ASSERT_TRUE(hostA.expectWait(aPartnered)) << hostA.transcript();
    ASSERT_TRUE(hostC.expectWait(cFirst)) << hostC.transcript();

    // Two intruders, each its own process, one after the other.
    for (const std::string& intruder : {nameT, upperC}) {
        HostScript t;
        t.option("clock=virtual");
        t.step("open=" + intruder + "," + nameA);
        t.step("send=hex:0700545431EEFF!TRANSP_ERROR_BUSY");
        // The failure is the intruder's status now.
        t.step("send=hex:01!TRANSP_ERROR_BUSY");
        t.step("take=16!TRANSP_ERROR_BUSY");
        t.step("close");
        HostProcess hostT;
        std::string error;
        ASSERT_TRUE(
            hostT.start(intruder, hostLaunch(t.words(), scratch.file(intruder + ".log")), &error))
            << error;
        EXPECT_EQ(hostT.finish(), 0) << hostT.transcript();
        EXPECT_EQ(
            compareSeries(select(readRecordLog(scratch.file(intruder + ".log")), "in", {kReply}),
                          {{kReply, 2, {}}}),
            "")
            << intruder;
    }

    hostA.go();
    hostC.go();
    EXPECT_TRUE(hostC.expectStepOk(cSecond)) << hostC.transcript();
    EXPECT_TRUE(hostA.expectStepOk(aSecond)) << hostA.transcript();
    ASSERT_NO_FATAL_FAILURE(endHosts(aDone, cDone));

    // A answered the intruders' requests numbered 1 with REPLY_BUSY and no
    // option echo, and its partner's with REPLY_OK.
    std::vector<std::string> busyTo;
    for (const LoggedBuffer& reply :
         select(readRecordLog(scratch.file("A.log")), "out", {kReply})) {
        if (reply.sequenceOrStatus == 2) {
            EXPECT_TRUE(reply.items.empty()) << reply.line;
            busyTo.push_back(reply.to);
        } else {
            EXPECT_EQ(reply.sequenceOrStatus, 0u) << reply.line;
            EXPECT_EQ(reply.to, nameC) << reply.line;
        }
    }
    EXPECT_EQ(busyTo, (std::vector<std::string>{nameT, upperC}));
}

}  // namespace
}  // namespace zv::e2e
