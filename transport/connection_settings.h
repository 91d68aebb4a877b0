// The connection's settings from the environment, read once when the library
// loads: ZORVIK_RING_BUDGET (the receive ring's byte budget) and
// ZORVIK_TEST_SEQUENCE_START (the first sequence number of both directions,
// for tests of the wrap at 2^32; both ends of a connection must be given the
// same value). Values are numbers as trace::parseSettingNumber reads them; a
// malformed value, or a budget below MIN_RING_BYTE_BUDGET, is reported and
// ignored, and the default holds.
#pragma once

#include <cstdint>
#include <string>

#include "trace/trace_settings.h"
#include "transport/receive_ring.h"

namespace zv::transport {

inline constexpr char RING_BUDGET_SETTING[] = "ZORVIK_RING_BUDGET";
inline constexpr char SEQUENCE_START_SETTING[] = "ZORVIK_TEST_SEQUENCE_START";

struct ConnectionSettings {
    uint32_t ringByteBudget = DEFAULT_RING_BYTE_BUDGET;
    uint32_t sequenceStart = 1;  // sendSequence and receiveSequence at load
};

// Reads both settings through lookup. Each value ignored adds one line to
// *problems (when not null) naming the variable.
ConnectionSettings readConnectionSettings(const trace::SettingLookup& lookup,
                                          std::string* problems);

// The process's settings from its environment; problems go to standard error.
ConnectionSettings readConnectionSettingsFromEnvironment();

}  // namespace zv::transport
