// Opening and closing as a host sees them across processes: the calling
// side's local and remote forms (the remote one from the host's own command
// line), a remote form lacking one of its names, ZVOpen on an open
// connection, and a connection closed and opened again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/transport_e2e/e2e_launch.h"
#include "tests/transport_e2e/e2e_script.h"
#include "tests/transport_e2e/host_pair_test.h"
#include "tests/transport_e2e/host_process.h"
#include "tests/transport_e2e/record_log_reader.h"

namespace zv::e2e {
namespace {

// The node names the recorder saw a host create.
std::vector<std::string> createdNodes(const std::string& log) {
    std::vector<std::string> names;
    const std::string text = readFile(log);
    size_t at = 0;
    while ((at = text.find("create node=", at)) != std::string::npos) {
        at += 12;
        names.push_back(text.substr(at, text.find(' ', at) - at));
    }
    return names;
}

TEST(E2eOpenForms, LocalAndRemoteCallingSides) {
    ScratchDirectory scratch;
    const std::string nameA = uniqueName("ofA");
    const std::string nameLocal = uniqueName("ofL");
    const std::string nameRemote = uniqueName("ofR");
    HostScript a;
    a.option("clock=virtual");
    const int aOpen = a.step("open=" + nameA + ",");
    a.step("info!TRANSP_ERROR_CLOSED");
    a.step("recv=hex:0300010203");
    const int aDone = a.step("wait");
    a.step("close");
    HostProcess hostA;
    std::string error;
    ASSERT_TRUE(hostA.start("A", hostLaunch(a.words(), scratch.file("A.log")), &error)) << error;
    ASSERT_TRUE(hostA.expectStepOk(aOpen)) << hostA.transcript();

    // Local form: ZVOpen's names. Only the info is looked at; it sends nothing.
    {
        HostScript c;
        c.option("clock=virtual");
        c.step("open=" + nameLocal + "," + nameA);
        const int info = c.step("info");
        c.step("close");
        c.step("info!TRANSP_ERROR_CLOSED");
        HostProcess hostC;
        ASSERT_TRUE(hostC.start("local", hostLaunch(c.words(), scratch.file("L.log")), &error));
        std::string line;
        EXPECT_TRUE(hostC.expectStepOk(info, &line)) << hostC.transcript();
        EXPECT_NE(line.find(" text=\"Local\" remote=0 "), std::string::npos) << line;
        EXPECT_EQ(hostC.finish(), 0) << hostC.transcript();
        EXPECT_EQ(createdNodes(scratch.file("L.log")), std::vector<std::string>{nameLocal});
    }
    // Remote form: the node is named by /L:, the partner by /N:, the text is
    // /S:; the names given to ZVOpen only select the calling side.
    {
        HostScript c;
        c.option("clock=virtual");
        c.option("/N:" + nameA).option("/L:" + nameRemote).option("/S:Remote desk 7");
        c.step("open=unused,unused");
        const int info = c.step("info");
        c.step("send=hex:0300010203");
        c.step("close");
        HostProcess hostC;
        ASSERT_TRUE(hostC.start("remote", hostLaunch(c.words(), scratch.file("R.log")), &error));
        std::string line;
        EXPECT_TRUE(hostC.expectStepOk(info, &line)) << hostC.transcript();
        EXPECT_NE(line.find(" text=\"Remote%20desk%207\" remote=1 "), std::string::npos) << line;
        EXPECT_EQ(hostC.finish(), 0) << hostC.transcript();
        EXPECT_EQ(createdNodes(scratch.file("R.log")), std::vector<std::string>{nameRemote});
    }
    ASSERT_TRUE(hostA.expectWait(aDone)) << hostA.transcript();
    hostA.go();
    EXPECT_EQ(hostA.finish(), 0) << hostA.transcript();
    const std::vector<LoggedBuffer> in =
        select(readRecordLog(scratch.file("A.log")), "in", {kRequest});
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].from, nameRemote);
}

TEST(E2eOpenForms, RemoteFormLackingANameDoesNotOpen) {
    const std::vector<std::vector<std::string>> cases = {
        {"/N:Partner1"},
        {"/N:Partner1", "/L:Local1"},
        {"/N:Partner1", "/S:Desk"},
        {"/L:Local1", "/S:Desk", "/N2:Partner2"},
        {"/N:", "/L:Local1", "/S:Desk"},
    };
    for (const std::vector<std::string>& options : cases) {
        ScratchDirectory scratch;
        HostScript c;
        c.option("clock=virtual");
        for (const std::string& option : options)
            c.option(option);
        c.step("open=unused,unused!TRANSP_ERROR_ZORVIK");
        c.step("info!TRANSP_ERROR_CLOSED");
        c.step("close");
        HostProcess hostC;
        std::string error;
        ASSERT_TRUE(hostC.start("C", hostLaunch(c.words(), scratch.file("C.log")), &error));
        EXPECT_EQ(hostC.finish(), 0) << hostC.transcript();
        EXPECT_TRUE(createdNodes(scratch.file("C.log")).empty()) << options.back();
    }
}

class E2eOpenClose : public HostPairTest {};

TEST_F(E2eOpenClose, OpenWhileOpenKeepsTheNodeAndCloseThenOpenAgain) {
    nameHosts("ocA", "ocC");
    a.option("clock=virtual");
    const int aOpen = openA();
    openA();                         // already open: status, no second node
    a.step("open=" + nameA + "x,");  // nor with another name
    a.step("recv=hex:0300010203");
    a.step("close");
    a.step("recv=hex:0300040506!TRANSP_ERROR_CLOSED");
    a.step("send=hex:0300070809!TRANSP_ERROR_CLOSED");
    a.step("info!TRANSP_ERROR_CLOSED");
    a.step("close");
    const int aReopen = a.step("open=~,~");  // the names of the first ZVOpen
    a.step("recv=hex:0300040506");
    const int aDone = a.step("wait");
    a.step("close");
    c.option("clock=virtual");
    openC();
    c.step("send=hex:0300010203");
    const int cWait = c.step("wait");
    const int cSecond = c.step("send=hex:0300040506");
    const int cDone = c.step("wait");
    c.step("close");

    ASSERT_NO_FATAL_FAILURE(startHosts(aOpen));
    ASSERT_TRUE(hostA.expectStepOk(aReopen)) << hostA.transcript();
    ASSERT_TRUE(hostC.expectWait(cWait)) << hostC.transcript();
    hostC.go();
    EXPECT_TRUE(hostC.expectStepOk(cSecond)) << hostC.transcript();
    ASSERT_NO_FATAL_FAILURE(endHosts(aDone, cDone));
    EXPECT_EQ(createdNodes(scratch.file("A.log")), (std::vector<std::string>{nameA, nameA}));
}

}  // namespace
}  // namespace zv::e2e
