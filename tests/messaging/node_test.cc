// Nodes of one process through the C entry points: registration, delivery on
// the creating thread, ticks, refusals and names of the form SYSTEM::NODE.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "messaging/wzvipc32.h"
#include "messaging/wzvipc32_counters.h"
#include "platform/tick.h"
#include "tests/messaging/node_recorder.h"
#include "tests/messaging/test_buffers.h"

namespace zv::messaging::test {
namespace {

WzvCounters counters() {
    WzvCounters c{};
    WzvGetCounters(&c, sizeof c);
    return c;
}

// Deletes the named nodes at the end of a test, whatever happened.
class NodeTest : public ::testing::Test {
  protected:
    uintptr_t create(const std::string& name, Recorder* recorder) {
        const uintptr_t handle = CreateSvcNode(name.c_str(), recorder, recordingCallback);
        if (handle != 0) {
            created_.push_back(name);
        }
        return handle;
    }
    void TearDown() override {
        for (const std::string& name : created_) {
            DeleteSvcNode(name.c_str());
        }
    }

  private:
    std::vector<std::string> created_;
};

TEST_F(NodeTest, ANameIsRegisteredOnceAndFreedByDelete) {
    Recorder recorder;
    EXPECT_EQ(SvcNodeExists(unique("nt-unique")), 0);
    const uintptr_t first = create(unique("nt-unique"), &recorder);
    ASSERT_NE(first, 0u);
    EXPECT_NE(SvcNodeExists(unique("nt-unique")), 0);
    EXPECT_EQ(CreateSvcNode(unique("nt-unique"), &recorder, recordingCallback), 0u);
    EXPECT_EQ(DeleteSvcNode(unique("nt-unique")), 1);
    EXPECT_EQ(SvcNodeExists(unique("nt-unique")), 0);
    EXPECT_EQ(DeleteSvcNode(unique("nt-unique")), 0);
    const uintptr_t second = create(unique("nt-unique"), &recorder);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
}

TEST_F(NodeTest, RefusesNamesThatCannotBeRegistered) {
    Recorder recorder;
    const std::string tooLong(101, 'n');
    for (const char* name : {"", tooLong.c_str(), "sys::node", "::node"}) {
        EXPECT_EQ(::CreateSvcNode(name, &recorder, recordingCallback), 0u) << name;
    }
    EXPECT_EQ(::CreateSvcNode(nullptr, &recorder, recordingCallback), 0u);
    EXPECT_EQ(CreateSvcNode(unique("nt-no-callback"), &recorder, nullptr), 0u);
    EXPECT_EQ(::SvcNodeExists(nullptr), 0);
    EXPECT_EQ(::DeleteSvcNode(nullptr), 0);
    const std::string longest(100, 'n');  // system-wide, but only this test uses it
    EXPECT_NE(create(longest, &recorder), 0u);
}

TEST_F(NodeTest, DeliversWholeOnTheCreatingThreadWhileItDispatches) {
    Recorder source;
    Recorder sink;
    ASSERT_NE(create(unique("nt-from"), &source), 0u);
    ASSERT_NE(create(unique("nt-to"), &sink), 0u);
    BufferLayout layout;
    layout.sender = unique("nt-from");
    layout.addressee = unique("nt-to");
    layout.sequenceOrStatus = 77;
    layout.correlationId = 0xdeadbeef;
    layout.items = {{'a', 'b', 'c'}, {}, numberedItem(9, 300)};
    const std::vector<uint8_t> bytes = makeBuffer(layout);
    const uint64_t deliveredBefore = counters().delivered;
    ASSERT_EQ(EnqueueMessage(libraryBuffer(bytes)), 1);
    EXPECT_TRUE(sink.buffers.empty());  // nothing runs until the thread dispatches
    ASSERT_TRUE(pumpUntil([&] { return !sink.buffers.empty(); }));
    const BufferLayout& got = sink.buffers[0];
    EXPECT_EQ(makeBuffer(got), bytes);
    EXPECT_EQ(got.sender, unique("nt-from"));
    EXPECT_EQ(sink.wrongThread, 0);
    EXPECT_EQ(sink.outsideDispatch, 0);
    EXPECT_EQ(counters().delivered, deliveredBefore + 1);
}

TEST_F(NodeTest, EnqueueMessage2DeliversLikeEnqueueMessage) {
    Recorder sink;
    ASSERT_NE(create(unique("nt-two"), &sink), 0u);
    BufferLayout layout;
    layout.sender = unique("nt-two");
    layout.addressee = unique("nt-two");
    layout.items.push_back(numberedItem(5));
    ASSERT_EQ(EnqueueMessage2(libraryBuffer(makeBuffer(layout)), 0xffffffffu), 1);
    ASSERT_TRUE(pumpUntil([&] { return sink.buffers.size() == 1; }));
    EXPECT_EQ(sink.buffers[0].items, layout.items);
}

TEST_F(NodeTest, CallbacksNestInsideAModalLoopOfTheCallback) {
    Recorder sink;
    Recorder source;
    ASSERT_NE(create(unique("nt-modal-from"), &source), 0u);
    ASSERT_NE(create(unique("nt-modal-to"), &sink), 0u);
    bool nestedDone = false;
    sink.afterBuffer = [&](Recorder& r) {
        if (r.buffers.size() == 1) {
            // A modal loop inside the callback: the second buffer arrives here.
            ASSERT_EQ(sendNumbered(unique("nt-modal-from"), unique("nt-modal-to"), 2), 1);
            nestedDone = pumpUntil([&] { return r.buffers.size() == 2; });
        }
    };
    ASSERT_EQ(sendNumbered(unique("nt-modal-from"), unique("nt-modal-to"), 1), 1);
    ASSERT_TRUE(pumpUntil([&] { return sink.buffers.size() >= 1 && nestedDone; }));
    ASSERT_EQ(sink.buffers.size(), 2u);
    EXPECT_EQ(itemNumber(sink.buffers[0].items[0]), 1u);
    EXPECT_EQ(itemNumber(sink.buffers[1].items[0]), 2u);
    EXPECT_EQ(sink.wrongThread, 0);
}

std::atomic<uint32_t> fakeNow{0};
uint32_t fakeTick() {
    return fakeNow.load();
}

TEST_F(NodeTest, TicksCarryTheMeasuredElapsedMillisecondsAcrossAWrap) {
    fakeNow = 0xffffff00u;
    platform::setTickSourceForTesting(fakeTick);
    Recorder recorder;
    const uintptr_t node = create(unique("nt-ticks"), &recorder);
    fakeNow += 40;
    // Each tick moves the clock on by the next step; the following tick must
    // report exactly that step.
    const uint32_t steps[] = {137, 250, 0x200, 0};
    recorder.afterTick = [&](Recorder& r) {
        if (r.ticks.size() <= 4) {
            fakeNow += steps[r.ticks.size() - 1];
        }
    };
    const bool ticked = node != 0 && pumpUntil([&] { return recorder.ticks.size() >= 5; });
    platform::setTickSourceForTesting(nullptr);
    ASSERT_TRUE(ticked);
    EXPECT_EQ(recorder.ticks[0], 40u);
    EXPECT_EQ(recorder.ticks[1], 137u);
    EXPECT_EQ(recorder.ticks[2], 250u);
    EXPECT_EQ(recorder.ticks[3], 0x200u);
    EXPECT_EQ(recorder.ticks[4], 0u);
    EXPECT_EQ(recorder.wrongThread, 0);
    EXPECT_EQ(recorder.outsideDispatch, 0);
}

TEST_F(NodeTest, RefusesWhatItCannotDeliverAndLeavesTheBufferWithTheCaller) {
    Recorder recorder;
    ASSERT_NE(create(unique("nt-refuser"), &recorder), 0u);
    struct Case {
        const char* what;
        std::string sender;
        std::string addressee;
        uint64_t WzvCounters::*counter;
    };
    const Case cases[] = {
        {"unregistered addressee", unique("nt-refuser"), unique("nt-nobody"),
         &WzvCounters::refusedAddressee},
        {"empty addressee", unique("nt-refuser"), "", &WzvCounters::refusedAddressee},
        {"addressee name too long", unique("nt-refuser"), std::string(101, 'x'),
         &WzvCounters::refusedAddressee},
        {"sender not a node here", unique("nt-ghost"), unique("nt-refuser"),
         &WzvCounters::refusedSender},
        {"sender spelt with the system", unique("thissys::nt-refuser"), unique("nt-refuser"),
         &WzvCounters::refusedSender},
    };
    for (const Case& c : cases) {
        BufferLayout layout;
        layout.sender = c.sender;
        layout.addressee = c.addressee;
        void* buffer = libraryBuffer(makeBuffer(layout));
        const uint64_t before = counters().*c.counter;
        EXPECT_EQ(EnqueueMessage(buffer), 0) << c.what;
        EXPECT_EQ(counters().*c.counter, before + 1) << c.what;
        EXPECT_EQ(FreeMessage(buffer), 1) << c.what;  // still the caller's
    }
}

TEST_F(NodeTest, RefusesBuffersThatLieAboutTheirSize) {
    Recorder recorder;
    ASSERT_NE(create(unique("nt-liar"), &recorder), 0u);
    BufferLayout layout;
    layout.sender = unique("nt-liar");
    layout.addressee = unique("nt-liar");
    std::vector<uint8_t> bytes = makeBuffer(layout);

    // totalLength larger than the allocation: sending would leak heap bytes.
    void* shortBuffer = libraryBuffer(bytes);
    putU32(bytes, field::kTotalLength, static_cast<uint32_t>(bytes.size() + 64));
    std::memcpy(shortBuffer, bytes.data(), 4);
    const WzvCounters before = counters();
    EXPECT_EQ(EnqueueMessage(shortBuffer), 0);
    FreeMessage(shortBuffer);

    // totalLength above the library's limit.
    void* huge = libraryBuffer(bytes);
    putU32(bytes, field::kTotalLength, 300u << 20);
    std::memcpy(huge, bytes.data(), 4);
    EXPECT_EQ(EnqueueMessage(huge), 0);
    FreeMessage(huge);

    // Not a buffer of the library at all, and no buffer.
    std::vector<uint8_t> foreign(64, 0);
    EXPECT_EQ(EnqueueMessage(foreign.data() + 32), 0);
    EXPECT_EQ(EnqueueMessage(nullptr), 0);

    const WzvCounters after = counters();
    EXPECT_EQ(after.refusedMalformed, before.refusedMalformed + 3);
    EXPECT_EQ(after.refusedTooLarge, before.refusedTooLarge + 1);
}

TEST_F(NodeTest, AQueueThatStaysFullLosesBuffersButRefusesNone) {
    // The node does not dispatch while its queue is filled beyond the system's
    // datagram queue length; the sends past it wait, then count as lost.
    unsigned queueLength = 10;
    std::ifstream("/proc/sys/net/unix/max_dgram_qlen") >> queueLength;
    Recorder source;
    Recorder sink;
    ASSERT_NE(create(unique("nt-full-from"), &source), 0u);
    ASSERT_NE(create(unique("nt-full-to"), &sink), 0u);
    const uint32_t total = queueLength + 3;
    const WzvCounters before = counters();
    for (uint32_t i = 0; i < total; ++i) {
        EXPECT_EQ(sendNumbered(unique("nt-full-from"), unique("nt-full-to"), i), 1) << i;
    }
    const uint64_t lost = counters().lostQueueFull - before.lostQueueFull;
    EXPECT_GE(lost, 1u);
    ASSERT_TRUE(pumpUntil([&] { return sink.buffers.size() + lost == total; }));
    for (size_t i = 0; i < sink.buffers.size(); ++i) {
        EXPECT_EQ(itemNumber(sink.buffers[i].items.at(0)), i);  // the first ones, in order
    }
}

// Replies never wait for room: the node that sends them is answering inside
// its own callback, and a requester that never reads would stall it. Requests
// still wait (bounded) before they count as lost.
TEST_F(NodeTest, OnAFullQueueAReplyIsLostAtOnceARequestAfterItsWait) {
    struct KindCase {
        const char* what;
        uint16_t kind;
        bool atOnce;
    };
    const KindCase cases[] = {
        {"request", 0, false},
        {"reply", 1, true},
        {"echo request", 2, false},
        {"echo reply", 3, true},
    };
    unsigned queueLength = 10;
    std::ifstream("/proc/sys/net/unix/max_dgram_qlen") >> queueLength;
    Recorder source;
    Recorder sink;
    ASSERT_NE(create(unique("nt-kind-from"), &source), 0u);
    ASSERT_NE(create(unique("nt-kind-to"), &sink), 0u);
    // The sink does not dispatch: its queue fills (the kernel takes one more
    // than max_dgram_qlen) and stays full. Filled with replies, which do not
    // wait, until the first one is lost.
    // Counted from here: an earlier test in the same process may have lost
    // buffers already.
    const uint64_t lostBefore = counters().lostQueueFull;
    for (uint32_t i = 0; counters().lostQueueFull == lostBefore; ++i) {
        ASSERT_LE(i, queueLength + 2) << "the queue never filled";
        ASSERT_EQ(sendNumbered(unique("nt-kind-from"), unique("nt-kind-to"), i, 4, 1), 1);
    }
    for (const KindCase& c : cases) {
        const WzvCounters before = counters();
        EXPECT_EQ(sendNumbered(unique("nt-kind-from"), unique("nt-kind-to"), 100, 4, c.kind), 1)
            << c.what;
        const WzvCounters after = counters();
        EXPECT_EQ(after.lostQueueFull - before.lostQueueFull, 1u) << c.what;
        EXPECT_EQ(after.lostQueueFullAtOnce - before.lostQueueFullAtOnce, c.atOnce ? 1u : 0u)
            << c.what;
    }
}

TEST_F(NodeTest, CarriesLargeBuffersWhole) {
    Recorder source;
    Recorder sink;
    const std::string from = unique("nt-big-from");
    const std::string to = unique("nt-big-to");
    ASSERT_NE(create(from, &source), 0u);
    ASSERT_NE(create(to, &sink), 0u);
    // Around the pooled head a datagram is received into (4 KiB including the
    // header; a longer one is joined from two parts), around the former inline
    // limit (64 KiB), around today's (kInlineLimit, 256 KiB) and well past it.
    const size_t overhead = 32 + (from.size() + 1) + (to.size() + 1) + 4;
    const size_t inlineLimit = 256u * 1024u;
    const size_t sizes[] = {
        4096 - overhead,        4096 - overhead + 1,        65536 - overhead, 65536 - overhead + 1,
        inlineLimit - overhead, inlineLimit - overhead + 1, 5u << 20};
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        ASSERT_EQ(sendNumbered(from, to, static_cast<uint32_t>(i), sizes[i]), 1);
        ASSERT_TRUE(pumpUntil([&] { return sink.buffers.size() == i + 1; }));
        const std::vector<uint8_t>& item = sink.buffers[i].items.at(0);
        EXPECT_EQ(item.size(), sizes[i]);
        EXPECT_EQ(itemNumber(item), i);
        EXPECT_TRUE(numberedItemIntact(item));
    }
    EXPECT_EQ(sink.unreadable, 0);
}

TEST_F(NodeTest, QualifiedNamesOfThisSystemAddressLocalNodes) {
    char saved[256] = {};
    ASSERT_GT(LocalSysName(saved, sizeof saved), 0);
    ASSERT_EQ(SetLocalSysName("testsys"), 1);
    struct Restore {
        const char* name;
        ~Restore() { SetLocalSysName(name); }
    } restore{saved};

    char name[16] = {};
    EXPECT_EQ(LocalSysName(name, sizeof name), 7);
    EXPECT_STREQ(name, "testsys");
    EXPECT_EQ(LocalSysName(name, 7), 0);  // no room for the NUL
    EXPECT_EQ(SetLocalSysName("bad::name"), 0);

    Recorder source;
    Recorder sink;
    ASSERT_NE(create(unique("nt-q-from"), &source), 0u);
    ASSERT_NE(create(unique("nt-q-to"), &sink), 0u);
    const WzvCounters before = counters();
    EXPECT_EQ(sendNumbered(unique("nt-q-from"), unique("TestSys::nt-q-to"), 1), 1);
    // Another system, and no router runs here: lost as the transport allows.
    EXPECT_EQ(sendNumbered(unique("nt-q-from"), unique("othersys::nt-q-to"), 2), 1);
    EXPECT_EQ(counters().lostNoRouter, before.lostNoRouter + 1);
    EXPECT_EQ(counters().refusedOtherSystem, before.refusedOtherSystem);
    EXPECT_EQ(sendNumbered(unique("testsys::nt-q-from"), unique("nt-q-to"), 3), 1);
    EXPECT_NE(SvcNodeExists(unique("testsys::nt-q-to")), 0);
    EXPECT_EQ(SvcNodeExists(unique("othersys::nt-q-to")), 0);
    ASSERT_TRUE(pumpUntil([&] { return sink.buffers.size() == 2; }));
    // Carried unaltered, however the names were spelt.
    EXPECT_EQ(sink.buffers[0].addressee, unique("TestSys::nt-q-to"));
    EXPECT_EQ(sink.buffers[1].sender, unique("testsys::nt-q-from"));
}

// EnqueueLentMessage: the same bytes on the wire as EnqueueMessage, from
// parts that stay the caller's (sendLent overwrites them once the call has
// returned, so a byte read later would arrive as garbage).
struct LentCase {
    const char* name;
    size_t bigItem;         // bytes of the last item
    std::vector<int> cuts;  // offsets into the items, from the end of the head area
};

class LentSendTest : public NodeTest, public ::testing::WithParamInterface<LentCase> {};

TEST_P(LentSendTest, ArrivesAsTheSameBufferEnqueuedWhole) {
    const LentCase& c = GetParam();
    Recorder source;
    Recorder sink;
    ASSERT_NE(create(unique("nt-lent-from"), &source), 0u);
    ASSERT_NE(create(unique("nt-lent-to"), &sink), 0u);
    BufferLayout layout;
    layout.sender = unique("nt-lent-from");
    layout.addressee = unique("nt-lent-to");
    layout.sequenceOrStatus = 12;
    layout.correlationId = 0x01020304;
    layout.items = {{'a', 'b', 'c'}, {}, numberedItem(9, c.bigItem)};
    const std::vector<uint8_t> bytes = makeBuffer(layout);
    const size_t head = bytes.size() - 3 - c.bigItem;
    std::vector<size_t> cuts;
    for (const int cut : c.cuts) {
        cuts.push_back(head + static_cast<size_t>(cut));
    }
    const WzvCounters before = counters();
    ASSERT_EQ(sendLent(bytes, cuts), 1);
    ASSERT_EQ(EnqueueMessage(libraryBuffer(bytes)), 1);
    ASSERT_TRUE(pumpUntil([&] { return sink.buffers.size() == 2; }));
    EXPECT_EQ(makeBuffer(sink.buffers[0]), bytes);
    EXPECT_EQ(makeBuffer(sink.buffers[1]), bytes);
    EXPECT_EQ(counters().lentAccepted, before.lentAccepted + 1);
    EXPECT_EQ(counters().lentCopied, before.lentCopied);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, LentSendTest,
    ::testing::Values(LentCase{"OnePart", 300, {}}, LentCase{"HeadThenItems", 300, {0}},
                      LentCase{"EmptyPartsBetween", 300, {0, 0, 3, 3}},
                      LentCase{"HeadAndSomeItemBytesFirst", 300, {2}},
                      LentCase{
                          "SixteenParts", 300, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
                      LentCase{"PastTheInlineLimitInAMemoryFile", 300 * 1024, {0, 3}}),
    [](const ::testing::TestParamInfo<LentCase>& info) { return std::string(info.param.name); });

TEST_F(NodeTest, ALentBufferIsRefusedAsAWholeOneWouldBeAndMore) {
    Recorder source;
    ASSERT_NE(create(unique("nt-lent-bad"), &source), 0u);
    BufferLayout layout;
    layout.sender = unique("nt-lent-bad");
    layout.addressee = unique("nt-lent-bad");
    layout.items = {numberedItem(1, 64), numberedItem(2, 64)};
    std::vector<uint8_t> bytes = makeBuffer(layout);
    const std::vector<uint8_t> original = bytes;
    const size_t head = bytes.size() - 128;
    uint8_t* at = bytes.data();
    struct Refusal {
        const char* name;
        std::vector<iovec> parts;
        uint64_t WzvCounters::*counter;
    };
    std::vector<iovec> seventeen(WZVIPC_MAX_LENT_PARTS + 1, iovec{at + head, 0});
    seventeen[0] = iovec{at, head};
    seventeen[1] = iovec{at + head, 128};
    layout.sender = unique("nt-lent-nobody");
    const std::vector<uint8_t> strangerBytes = makeBuffer(layout);
    layout.sender = unique("nt-lent-bad");
    layout.addressee = unique("nt-lent-nowhere");
    const std::vector<uint8_t> nowhereBytes = makeBuffer(layout);
    const std::vector<Refusal> refusals = {
        {"no parts", {}, &WzvCounters::refusedMalformed},
        {"seventeen parts", seventeen, &WzvCounters::refusedMalformed},
        {"null part with bytes", {{at, head}, {nullptr, 128}}, &WzvCounters::refusedMalformed},
        {"head cut in the length table",
         {{at, head - 1}, {at + head - 1, 129}},
         &WzvCounters::refusedMalformed},
        {"a byte short", {{at, head}, {at + head, 127}}, &WzvCounters::refusedMalformed},
        {"a byte over", {{at, head}, {at + head, 128}, {at, 1}}, &WzvCounters::refusedMalformed},
        {"above the largest buffer",
         {{at, head}, {at + head, 300u << 20}},
         &WzvCounters::refusedTooLarge},
        {"sender not a node here",
         {{const_cast<uint8_t*>(strangerBytes.data()), strangerBytes.size()}},
         &WzvCounters::refusedSender},
        {"addressee not registered",
         {{const_cast<uint8_t*>(nowhereBytes.data()), nowhereBytes.size()}},
         &WzvCounters::refusedAddressee},
    };
    for (const Refusal& r : refusals) {
        const WzvCounters before = counters();
        EXPECT_EQ(EnqueueLentMessage(r.parts.empty() ? nullptr : r.parts.data(),
                                     static_cast<uint32_t>(r.parts.size())),
                  0)
            << r.name;
        EXPECT_EQ(counters().*r.counter, before.*r.counter + 1) << r.name;
        EXPECT_EQ(counters().lentAccepted, before.lentAccepted) << r.name;
    }
    EXPECT_EQ(EnqueueLentMessage(nullptr, 1), 0);
    EXPECT_EQ(bytes, original);  // the caller's bytes are untouched
}

TEST_F(NodeTest, ALentBufferForAnotherSystemIsLostWithoutARouterAndNotCopied) {
    Recorder source;
    ASSERT_NE(create(unique("nt-lent-far"), &source), 0u);
    BufferLayout layout;
    layout.sender = unique("nt-lent-far");
    layout.addressee = "othersys::" + unique("nt-lent-there");
    layout.items = {numberedItem(1, 16)};
    const std::vector<uint8_t> bytes = makeBuffer(layout);
    const WzvCounters before = counters();
    EXPECT_EQ(sendLent(bytes, {bytes.size() - 16}), 1);
    EXPECT_EQ(counters().lostNoRouter, before.lostNoRouter + 1);
    EXPECT_EQ(counters().lentAccepted, before.lentAccepted + 1);
    EXPECT_EQ(counters().lentCopied, before.lentCopied);
}

TEST(EntryPoints, PoliciesAndIdentity) {
    // The test environment sets none of the WZVIPC_ variables.
    EXPECT_EQ(Queue32GetFeatureFlags(), 0x10u);
    EXPECT_EQ(Queue32SetFeatureFlags(0x3), 0x10u);
    EXPECT_EQ(Queue32GetFeatureFlags(), 0x3u);
    Queue32SetFeatureFlags(0x10);

    EXPECT_EQ(GetGlobalTimeout("any", 15000), 15000u);
    EXPECT_EQ(SetGlobalTimeout(700), 1);
    EXPECT_EQ(GetGlobalTimeout("any", 15000), 700u);
    EXPECT_EQ(SetGlobalTimeout(0), 1);
    EXPECT_EQ(GetGlobalTimeout("any", 45000), 45000u);

    EXPECT_NE(InitApplication(), 0);
    EXPECT_NE(ZVUseInputDesktop(0), 0);

    std::string machineId;
    std::ifstream file("/etc/machine-id");
    char id[128] = {};
    if (file && std::getline(file, machineId) && !machineId.empty()) {
        EXPECT_EQ(ZVLocalUniqueID(id, sizeof id), static_cast<int32_t>(machineId.size()));
        EXPECT_EQ(machineId, id);
        EXPECT_EQ(ZVLocalUniqueID(id, static_cast<uint32_t>(machineId.size())), 0);
    } else {
        EXPECT_EQ(ZVLocalUniqueID(id, sizeof id), 0);
    }

    uint8_t mac[6] = {};
    if (Queue32LocalMACAddr(mac) != 0) {
        const uint8_t zero[6] = {};
        EXPECT_NE(std::memcmp(mac, zero, 6), 0);
    }
    EXPECT_EQ(Queue32LocalMACAddr(nullptr), 0);
}

TEST(EntryPoints, EitherAllocationIsFreedByEitherRelease) {
    void* a = AllocateMessage(100);
    void* b = Queue32AllocateBuffer(100);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::memset(a, 1, 100);
    std::memset(b, 2, 100);
    Queue32ReleaseBuffer(a);
    EXPECT_EQ(FreeMessage(b), 1);
    EXPECT_EQ(AllocateMessage(0), nullptr);
    EXPECT_EQ(Queue32AllocateBuffer(300u << 20), nullptr);
}

}  // namespace
}  // namespace zv::messaging::test
