// The library's settings, read from the environment once, when the library is
// loaded (see docs/messaging.md for the table):
//   WZVIPC_FEATURES     feature flag word, decimal or 0x hex      default 0x10
//   WZVIPC_TIMEOUT_MS   global time-out for every request, ms    default unset
//   WZVIPC_TICK_MS      node tick interval, 1 to 60000 ms        default 100
//   WZVIPC_FAULTS       fault injection (fault_plan.h)            default none
//   WZVIPC_SYSTEM_NAME  this system's name                        default hostname
// A malformed value is described (one line each, for standard error) and
// ignored: the default stays in force, nothing is guessed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "messaging/fault_plan.h"

namespace zv::messaging {

inline constexpr uint32_t kDefaultFeatureFlags = 0x10;
inline constexpr uint32_t kDefaultTickMs = 100;
inline constexpr uint32_t kMaxTickMs = 60000;

struct Settings {
    uint32_t featureFlags = kDefaultFeatureFlags;
    std::optional<uint32_t> timeoutMs;
    uint32_t tickMs = kDefaultTickMs;
    FaultPlan faults;
    std::string systemName;  // empty: not set, the host name applies
};

// Gives the value of an environment variable, or nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// Reads every setting through lookup. Each malformed value adds one line to
// *complaints (naming the variable, its value and what was wrong).
Settings readSettings(const EnvironmentLookup& lookup, std::vector<std::string>* complaints);

// A system name is usable when it is 1 to 255 printable ASCII bytes other than
// ':' and white space (it is matched against the SYSTEM of SYSTEM::NODE).
bool isUsableSystemName(const std::string& name);

}  // namespace zv::messaging
