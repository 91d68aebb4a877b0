// The traffic and stress steps: several host threads in ZVSend and ZVReceive
// at once, with tagged packets that say who sent them, so that the receiving
// host can check every packet whatever thread took it.
//
// A tagged packet: "ZVTG", u32 length, u32 side (the sender's process id),
// u32 thread, u32 index (all little-endian), then bytes drawn from a seed made
// of side, thread and index. At least 20 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/host_library.h"
#include "tests/host/host_script.h"

namespace zv::testhost {

// What a traffic or stress step ended with.
struct TrafficOutcome {
    bool ok = true;
    std::string reason;       // why not ok
    uint64_t sent = 0;        // packets sent with TRANSP_OK
    uint64_t received = 0;    // tagged packets received and checked
    uint64_t keepAlives = 0;  // keep-alive packets passed over
    std::string statuses;     // the final status of each thread, for the output
};

// Threads that a traffic step left waiting in ZVReceive; join() collects them
// after ZVClose and checks that each returned TRANSP_ERROR_CLOSED.
class BlockedReceivers {
  public:
    BlockedReceivers() = default;
    ~BlockedReceivers();
    BlockedReceivers(const BlockedReceivers&) = delete;
    BlockedReceivers& operator=(const BlockedReceivers&) = delete;

    void start(const TransportApi& api, uint32_t count, uint32_t maxLength);
    // Joins them; false, with *reason set, when one did not end with
    // TRANSP_ERROR_CLOSED.
    bool join(std::string* reason);
    bool empty() const { return threads_.empty(); }

  private:
    std::vector<std::thread> threads_;
    std::vector<int32_t> statuses_;
    std::vector<std::string> faults_;
};

TrafficOutcome runTraffic(const TransportApi& api, const TrafficPlan& plan);
TrafficOutcome runStress(const TransportApi& api, const TrafficPlan& plan);

}  // namespace zv::testhost
