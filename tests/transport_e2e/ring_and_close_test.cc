// The receive ring full while the host does not read, and ZVClose meeting a
// request handler that waits for ring space.
#include <gtest/gtest.h>

#include <string>

#include "tests/transport_e2e/e2e_launch.h"
#include "tests/transport_e2e/e2e_script.h"
#include "tests/transport_e2e/host_pair_test.h"
#include "tests/transport_e2e/host_process.h"
#include "tests/transport_e2e/log_expectations.h"
#include "tests/transport_e2e/record_log_reader.h"

namespace zv::e2e {
namespace {

// The request that carries the item numbered `number`.
const LoggedBuffer* requestCarrying(const std::vector<LoggedBuffer>& requests, uint32_t number) {
    for (const LoggedBuffer& request : requests) {
        const uint32_t first = request.sequenceOrStatus;
        if (!request.items.empty() && number - first < request.items.size()) {
            return &request;
        }
    }
    return nullptr;
}

class E2eRingFull : public HostPairTest {};

// A's host reads nothing until the request carrying packet 101 has arrived:
// the ring holds packets 1 to 100, the handler waits, that request stays
// unanswered. Then A's host reads, and the whole stream arrives.
TEST_F(E2eRingFull, TheHandlerWaitsAndTheTransferGoesOnOnceTheHostReads) {
    nameHosts("rfA", "rfC");
    const std::string stream = "mixed:0-600:41*400";
    a.option("clock=virtual");
    const int aOpen = openA();
    const int aFull = a.step("item=101");
    const int aLooked = a.step("wait");
    const int aRead = a.step("recv=" + stream);
    const int aDone = a.step("wait");
    a.step("close");
    c.option("clock=virtual");
    openC();
    const int cSent = c.step("send=" + stream);
    const int cDone = c.step("wait");
    c.step("close");

    ASSERT_NO_FATAL_FAILURE(startHosts(aOpen));
    ASSERT_TRUE(hostA.expectStepOk(aFull)) << hostA.transcript();
    ASSERT_TRUE(hostA.expectWait(aLooked)) << hostA.transcript();

    // While the ring is full, the request carrying 101 has no answer.
    const std::vector<LoggedBuffer> recordsA = readRecordLog(scratch.file("A.log"));
    const std::vector<LoggedBuffer> requestsA = select(recordsA, "in", {kRequest});
    const LoggedBuffer* waiting = requestCarrying(requestsA, 101);
    ASSERT_NE(waiting, nullptr);
    for (const LoggedBuffer& reply : select(recordsA, "out", {kReply})) {
        EXPECT_NE(reply.correlationId, waiting->correlationId) << reply.line;
    }

    hostA.go();
    EXPECT_TRUE(hostA.expectStepOk(aRead)) << hostA.transcript();
    EXPECT_TRUE(hostC.expectStepOk(cSent)) << hostC.transcript();
    ASSERT_NO_FATAL_FAILURE(endHosts(aDone, cDone));
    // Every reply A gave was REPLY_OK, the waiting request's included.
    for (const LoggedBuffer& reply :
         select(readRecordLog(scratch.file("A.log")), "out", {kReply})) {
        EXPECT_EQ(reply.sequenceOrStatus, 0u) << reply.line;
    }
}

// ZVClose on the answering side while its handler waits for ring space: the
// close does not hang, the waiting request is answered REPLY_CLOSED, and the
// calling side's waiting ZVSend comes back with TRANSP_ERROR_DELIVERY.
TEST_F(E2eRingFull, ZVCloseEndsTheWaitWithReplyClosed) {
    nameHosts("rcA", "rcC");
    const std::string stream = "mixed:0-600:42*400";
    a.option("clock=virtual");
    const int aOpen = openA();
    const int aFull = a.step("item=101");
    const int aClose = a.step("close");
    a.step("take=1000!TRANSP_ERROR_CLOSED");
    const int aDone = a.step("wait");
    c.option("clock=virtual");
    openC();
    const int cSent = c.step("send=" + stream + "!TRANSP_ERROR_DELIVERY");
    c.step("take=1000!TRANSP_ERROR_DELIVERY");
    const int cDone = c.step("wait");
    c.step("close");

    ASSERT_NO_FATAL_FAILURE(startHosts(aOpen));
    ASSERT_TRUE(hostA.expectStepOk(aFull)) << hostA.transcript();
    EXPECT_TRUE(hostA.expectStepOk(aClose)) << hostA.transcript();
    EXPECT_TRUE(hostC.expectStepOk(cSent)) << hostC.transcript();
    ASSERT_NO_FATAL_FAILURE(endHosts(aDone, cDone));

    const std::vector<LoggedBuffer> recordsA = readRecordLog(scratch.file("A.log"));
    const std::vector<LoggedBuffer> requestsA = select(recordsA, "in", {kRequest});
    const LoggedBuffer* waiting = requestCarrying(requestsA, 101);
    ASSERT_NE(waiting, nullptr);
    const LoggedBuffer* answer = nullptr;
    const std::vector<LoggedBuffer> repliesA = select(recordsA, "out", {kReply});
    for (const LoggedBuffer& reply : repliesA) {
        if (reply.correlationId == waiting->correlationId) {
            answer = &reply;
        }
    }
    ASSERT_NE(answer, nullptr) << "the waiting request was never answered";
    EXPECT_EQ(answer->sequenceOrStatus, 3u) << answer->line;  // REPLY_CLOSED
    EXPECT_EQ(select(readRecordLog(scratch.file("C.log")), "in", {kReply}).back().sequenceOrStatus,
              3u);
}

}  // namespace
}  // namespace zv::e2e
