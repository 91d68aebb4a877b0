// The waits of the receive path across threads: ZVReceive waiting for its
// packet, the request handler waiting for ring space, and both released by
// ZVClose or a failure status. Every wait is observed through the test hooks
// and released by an event, never by the passing of time.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "ipc/ipc_message.h"
#include "ipc/message_buffer.h"
#include "platform/sync.h"
#include "tests/ipc/test_buffers.h"
#include "tests/transport_core/core_test_support.h"
#include "transport/receive_ring.h"
#include "transport/zv_open_close.h"
#include "transport/zv_receive.h"

namespace zv::transport {
namespace {

using testing::Bytes;
using testing::pattern;

class RingWaitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        state_ = testing::freshState();
        s().closed.store(0);
        setReceiveHookForTesting([this](ReceiveStage stage) {
            if (stage == ReceiveStage::kWaiting) {
                receiveWaiting_.set();
            }
        });
        setRingSpaceWaitHookForTesting([this] { handlerWaiting_.set(); });
    }
    void TearDown() override {
        setReceiveHookForTesting(nullptr);
        setRingSpaceWaitHookForTesting(nullptr);
    }

    TransportState& s() { return *state_; }

    StoreResult store(uint32_t number, const Bytes& item) {
        return storeRingItem(s(), number, item.data(), static_cast<uint32_t>(item.size()));
    }

    void fillRing() {
        for (uint32_t number = 1; number <= RING_SLOTS; ++number) {
            ASSERT_EQ(store(number, pattern(4, static_cast<uint8_t>(number))),
                      StoreResult::kStored);
        }
    }

    int32_t ringCount() ZV_NO_THREAD_SAFETY_ANALYSIS {
        platform::MutexLock hold(s().ringLock);
        return s().ringCount;
    }

    std::unique_ptr<TransportState> state_;
    platform::Event receiveWaiting_;
    platform::Event handlerWaiting_;
};

TEST_F(RingWaitTest, ReceiveWaitsForThePacketNumberedNext) {
    s().receiveSequence.store(2);
    ASSERT_EQ(store(3, pattern(3, 30)), StoreResult::kStored);
    ASSERT_EQ(store(4, pattern(4, 40)), StoreResult::kStored);
    std::atomic<int32_t> result{1};
    Bytes got(16);
    std::thread receiver([&] { result = receivePacket(s(), got.data(), 16); });
    ASSERT_TRUE(receiveWaiting_.wait());
    EXPECT_EQ(result.load(), 1) << "3 and 4 are there, 2 is not";
    ASSERT_EQ(store(2, pattern(2, 20)), StoreResult::kStored);
    receiver.join();
    EXPECT_EQ(result.load(), TRANSP_OK);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 2), pattern(2, 20));
    for (uint32_t number : {3u, 4u}) {
        Bytes next(number);
        ASSERT_EQ(receivePacket(s(), next.data(), number), TRANSP_OK);
        EXPECT_EQ(next, pattern(number, static_cast<uint8_t>(number * 10)));
    }
}

TEST_F(RingWaitTest, HandlerWaitsUntilADeliveryFreesASlot) {
    fillRing();
    std::atomic<int> stored{-1};
    std::thread handler([&] { stored = static_cast<int>(store(101, pattern(4, 101))); });
    ASSERT_TRUE(handlerWaiting_.wait());
    EXPECT_EQ(stored.load(), -1);
    EXPECT_EQ(ringCount(), 100);
    Bytes first(4);
    ASSERT_EQ(receivePacket(s(), first.data(), 4), TRANSP_OK);
    EXPECT_EQ(first, pattern(4, 1));
    handler.join();
    EXPECT_EQ(stored.load(), static_cast<int>(StoreResult::kStored));
    EXPECT_EQ(ringCount(), 100);
    EXPECT_EQ(testing::fullSlots(s()).at(0).first, 101u) << "slot 1, freed by the delivery";
}

// Over the byte budget, or a little beyond the ring's reach, while the next
// packet is held: the handler waits for the host, whose takes make room.
TEST_F(RingWaitTest, HandlerWaitsForTheHostWhenTheNextPacketIsHeld) {
    struct Case {
        const char* name;
        uint32_t number;
        Bytes item;
        int takes;  // deliveries before the item can be stored
    };
    const Bytes heavy(MIN_RING_BYTE_BUDGET / 2, 0x33);
    const Case cases[] = {
        {"OverTheBudget", 3, heavy, 1},
        {"BeyondTheReach", 1 + RING_SLOTS + 1, pattern(4), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state_ = testing::stateStartingAt(1, MIN_RING_BYTE_BUDGET);
        s().closed.store(0);
        handlerWaiting_.reset();
        ASSERT_EQ(store(1, heavy), StoreResult::kStored);
        ASSERT_EQ(store(2, heavy), StoreResult::kStored);
        std::atomic<int> stored{-1};
        std::thread handler([&] { stored = static_cast<int>(store(c.number, c.item)); });
        for (int take = 0; take < c.takes; ++take) {
            ASSERT_TRUE(handlerWaiting_.wait());
            EXPECT_EQ(stored.load(), -1) << "take " << take;
            handlerWaiting_.reset();
            Bytes got(heavy.size());
            ASSERT_EQ(receivePacket(s(), got.data(), static_cast<uint32_t>(got.size())), TRANSP_OK);
            EXPECT_EQ(got, heavy);
        }
        handler.join();
        EXPECT_EQ(stored.load(), static_cast<int>(StoreResult::kStored));
    }
}

TEST_F(RingWaitTest, ClosingEndsTheWaitForRingSpace) {
    fillRing();
    std::atomic<int> stored{-1};
    std::thread handler([&] { stored = static_cast<int>(store(101, pattern(4))); });
    ASSERT_TRUE(handlerWaiting_.wait());
    EXPECT_EQ(closeConnection(s()), TRANSP_OK);
    handler.join();
    EXPECT_EQ(stored.load(), static_cast<int>(StoreResult::kClosed));
    EXPECT_EQ(ringCount(), 100) << "nothing stored, nothing lost";
}

struct ReleaseCase {
    const char* name;
    bool close;      // ZVClose, else a failure status stored as a completion does
    int32_t status;  // the failure status
    int32_t expected;
};

// Tests are named by the case.
void PrintTo(const ReleaseCase& c, std::ostream* out) {
    *out << c.name;
}

class ReceiveRelease : public RingWaitTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReceiveRelease, WaitingReceiveComesBack) {
    const ReleaseCase& c = GetParam();
    std::atomic<int32_t> result{1};
    std::thread receiver([&] {
        uint8_t buffer[8];
        result = receivePacket(s(), buffer, sizeof buffer);
    });
    ASSERT_TRUE(receiveWaiting_.wait());
    if (c.close) {
        EXPECT_EQ(closeConnection(s()), TRANSP_OK);
    } else {
        s().status.store(c.status);
        s().dataEvent.set();
    }
    receiver.join();
    EXPECT_EQ(result.load(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveRelease,
    ::testing::Values(ReleaseCase{"ByClose", true, TRANSP_OK, TRANSP_ERROR_CLOSED},
                      ReleaseCase{"ByDeliveryFailure", false, TRANSP_ERROR_DELIVERY,
                                  TRANSP_ERROR_DELIVERY},
                      ReleaseCase{"ByRefusal", false, TRANSP_ERROR_REFUSED, TRANSP_ERROR_REFUSED}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return info.param.name; });

// ZVClose's steps (or a completion's) landing right after a pass found closed
// clear and before it resets dataEvent: the reset must not take the wake-up
// away. Without the second look the call would wait for ever.
class WakeBeforeReset : public RingWaitTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(WakeBeforeReset, IsNotMissed) {
    const ReleaseCase& c = GetParam();
    bool done = false;
    setReceiveHookForTesting([&](ReceiveStage stage) {
        if (stage == ReceiveStage::kPassStarted && !done) {
            done = true;
            if (c.close) {
                s().closed.store(1);
            } else {
                s().status.store(c.status);
            }
            s().dataEvent.set();
        }
    });
    uint8_t buffer[8];
    EXPECT_EQ(receivePacket(s(), buffer, sizeof buffer), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WakeBeforeReset,
    ::testing::Values(ReleaseCase{"Close", true, TRANSP_OK, TRANSP_ERROR_CLOSED},
                      ReleaseCase{"DeliveryFailure", false, TRANSP_ERROR_DELIVERY,
                                  TRANSP_ERROR_DELIVERY}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return info.param.name; });

TEST_F(RingWaitTest, SeveralReceiversShareTheStreamInOrder) {
    setReceiveHookForTesting(nullptr);
    constexpr int kReceivers = 4;
    constexpr uint32_t kPackets = 400;  // four times the ring
    std::vector<std::vector<uint32_t>> seen(kReceivers);
    std::vector<std::thread> receivers;
    for (int r = 0; r < kReceivers; ++r) {
        receivers.emplace_back([&, r] {
            for (uint32_t i = 0; i < kPackets / kReceivers; ++i) {
                uint8_t buffer[4];
                ASSERT_EQ(receivePacket(s(), buffer, sizeof buffer), TRANSP_OK);
                seen[r].push_back(static_cast<uint32_t>(buffer[0]) | buffer[1] << 8);
            }
        });
    }
    // Stored out of order, in groups of ten with each group reversed; the
    // ring fills up and the store waits for the receivers.
    setRingSpaceWaitHookForTesting(nullptr);
    for (uint32_t group = 0; group < kPackets / 10; ++group) {
        for (uint32_t k = 10; k >= 1; --k) {
            const uint32_t number = group * 10 + k;
            const Bytes item = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8), 0,
                                0};
            ASSERT_EQ(store(number, item), StoreResult::kStored);
        }
    }
    for (std::thread& receiver : receivers) {
        receiver.join();
    }
    std::vector<uint32_t> all;
    for (const auto& list : seen) {
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end())) << "each caller in number order";
        all.insert(all.end(), list.begin(), list.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), kPackets);
    for (uint32_t i = 0; i < kPackets; ++i) {
        EXPECT_EQ(all[i], i + 1);
    }
}

}  // namespace
}  // namespace zv::transport

namespace zv::transport {
namespace {

// Nothing waits in the ring, and no request buffer is held any more.
void expectNothingHeld(TransportState& state) ZV_NO_THREAD_SAFETY_ANALYSIS {
    platform::MutexLock hold(state.ringLock);
    EXPECT_EQ(state.ringBytes, 0u);
    for (const HeldBuffer& held : state.ring.held) {
        EXPECT_FALSE(held.buffer);
        EXPECT_EQ(held.items, 0u);
    }
}

// The request handler storing items that wait in their lent request buffers
// while a host thread takes them: every packet arrives once, in order and
// exact, and every buffer is released (the held entries are all free at the
// end, ringBytes 0), whichever thread frees a buffer's last item.
TEST_F(RingWaitTest, HeldBuffersAreTakenWhileTheHandlerStores) {
    constexpr uint32_t kRequests = 300;
    constexpr uint32_t kItems = 4;
    std::atomic<bool> exact{true};
    std::thread host([&] {
        for (uint32_t number = 1; number <= kRequests * kItems; ++number) {
            Bytes got(64);
            if (receivePacket(s(), got.data(), 64) != TRANSP_OK ||
                Bytes(got.begin(), got.begin() + 1 + number % 50) !=
                    pattern(1 + number % 50, static_cast<uint8_t>(number))) {
                exact = false;
            }
        }
    });
    // What the handler does, request by request; false at the first thing
    // that goes wrong (the host is then released by a close, so that the
    // test reports instead of hanging).
    auto storeAll = [&]() -> bool {
        for (uint32_t r = 0; r < kRequests; ++r) {
            const uint32_t first = 1 + r * kItems;
            std::vector<Bytes> items;
            for (uint32_t i = 0; i < kItems; ++i) {
                const uint32_t number = first + i;
                items.push_back(pattern(1 + number % 50, static_cast<uint8_t>(number)));
            }
            ipc::MessageBufferPtr buffer = ipc::testing::libraryCopy(
                ipc::testing::makeBuffer(ipc::MSG_REQUEST, "C", "SELF", first, r, items));
            ipc::IpcMessage request(0);
            if (!buffer || request.parseRequestInPlace(buffer.get(),
                                                       ipc::statedTotalLength(buffer.get())) != 1) {
                return false;
            }
            const int lent = lendRingBuffer(s(), &buffer);
            if (lent == NO_HELD_BUFFER) {
                return false;
            }
            bool stored = true;
            for (uint32_t i = 0; i < kItems && stored; ++i) {
                stored = storeRingItem(s(), first + i, request.requestItemData(i),
                                       request.requestItemLength(i), lent) == StoreResult::kStored;
            }
            returnRingBuffer(s(), lent);
            if (!stored) {
                return false;
            }
        }
        return true;
    };
    const bool allStored = storeAll();
    EXPECT_TRUE(allStored);
    if (!allStored) {
        s().closed.store(1);
        s().dataEvent.set();
    }
    host.join();
    EXPECT_TRUE(exact.load());
    expectNothingHeld(s());
}

}  // namespace
}  // namespace zv::transport
