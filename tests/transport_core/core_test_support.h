// Shared pieces of the transport core tests: a fresh connection record per
// test, request messages and items, and a fixture that binds the fake
// messaging library for tests that make nodes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compression/lzw_codec.h"
#include "ipc/ipc_message.h"
#include "tests/ipc/node_test_support.h"
#include "transport/transport_state.h"

namespace zv::transport::testing {

using Bytes = std::vector<uint8_t>;

// A record with every field at its load value, on the heap (it is large).
std::unique_ptr<TransportState> freshState();
// A fresh record whose sequence counters both start at `start` (as the
// ZORVIK_TEST_SEQUENCE_START setting makes them), with the given ring budget.
std::unique_ptr<TransportState> stateStartingAt(uint32_t start,
                                                uint32_t ringByteBudget = DEFAULT_RING_BYTE_BUDGET);

// n bytes counting up from first (wrapping at 256).
Bytes pattern(size_t n, uint8_t first = 0);

// The compressed item of `packet` (header and codes), continuing the
// encoder's stream.
Bytes compressedForm(compression::LzwCodec& encoder, const Bytes& packet);

// A parsed request as the node hands it to onRequest: sequence, sender name
// (remoteName) and items; status 0, no reply items.
std::unique_ptr<ipc::IpcMessage> request(uint32_t sequence, const std::string& sender,
                                         const std::vector<Bytes>& items);

// The four bytes of a u32, little-endian.
Bytes u32Bytes(uint32_t value);

// What a MSG_REQUEST, MSG_ECHO_REQUEST or MSG_REPLY buffer says, for checks.
struct SentMessage {
    uint16_t kind = 0;
    std::string sender;
    std::string addressee;
    uint32_t sequenceOrStatus = 0;
    std::vector<Bytes> items;
};
SentMessage decodeSent(const Bytes& buffer);

// Items held by full slots, by number, lowest slot first.
std::vector<std::pair<uint32_t, Bytes>> fullSlots(TransportState& state);

// The fake messaging library bound for the test, and a fresh record. No data
// message completion is registered: these tests look at the core alone.
class CoreNodeTest : public ipc::testing::FakeNodeTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    TransportState& s() { return *state_; }
    // The calls the fake saw, in order ("CreateSvcNode(name)", ...).
    std::vector<std::string> calls();
    std::vector<SentMessage> sentMessages();

    std::unique_ptr<TransportState> state_;
};

}  // namespace zv::transport::testing
