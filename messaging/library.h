// The process-wide state of the messaging library: the settings read at load,
// the policies the entry points can change, the node table and the fault
// machinery. One instance, made when the library is loaded and never
// destroyed (nodes and their windows may still be in use while the process
// exits). Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "messaging/delayed_sender.h"
#include "messaging/fault_plan.h"
#include "messaging/lock.h"
#include "messaging/node_registry.h"
#include "messaging/settings.h"

namespace zv::messaging {

class Library {
  public:
    static Library& instance();

    const Settings& settings() const { return settings_; }
    NodeRegistry& nodes() { return nodes_; }
    // nullptr when no faults are injected.
    FaultDice* faultDice() { return dice_.get(); }
    DelayedSender& delayedSender() { return delayed_; }

    uint32_t featureFlags() const { return featureFlags_.load(std::memory_order_relaxed); }
    uint32_t exchangeFeatureFlags(uint32_t flags) { return featureFlags_.exchange(flags); }

    // The global time-out policy: a value for every request, or none.
    std::optional<uint32_t> globalTimeout() const;
    void setGlobalTimeout(std::optional<uint32_t> timeoutMs);

    std::string systemName() const ZV_EXCLUDES(nameLock_);
    // False (and nothing changed) when the name is not usable.
    bool setSystemName(const std::string& name) ZV_EXCLUDES(nameLock_);

    uintptr_t nextNodeHandle() { return nextHandle_.fetch_add(1) + 1; }

  private:
    Library();

    const Settings settings_;
    NodeRegistry nodes_;
    std::unique_ptr<FaultDice> dice_;
    DelayedSender delayed_;
    std::atomic<uint32_t> featureFlags_;
    std::atomic<int64_t> globalTimeout_;  // -1: none
    std::atomic<uintptr_t> nextHandle_{0};
    mutable Lock nameLock_;
    std::string systemName_ ZV_GUARDED_BY(nameLock_);
};

}  // namespace zv::messaging
