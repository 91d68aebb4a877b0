// The two tracing settings, taken from the environment once when the library
// loads: ZORVIK_TRACE (non-zero: tracing on) and ZORVIK_TRACE_DUMP (the dump
// limit; only its low 16 bits are used). A value is decimal digits, or "0x" /
// "0X" followed by hexadecimal digits, and must fit in 32 bits. Anything else
// is reported and ignored: the setting keeps its default 0. An empty value
// counts as not set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zv::trace {

inline constexpr char TRACE_SETTING[] = "ZORVIK_TRACE";
inline constexpr char TRACE_DUMP_SETTING[] = "ZORVIK_TRACE_DUMP";

struct TraceSettings {
    int32_t enabled = 0;    // 1 when tracing is on, else 0
    int32_t dumpLimit = 0;  // the value as given, its 32 bits kept
};

// Parses one setting value as described above. False, with *value untouched,
// for an empty text, a sign, white space, a stray character, "0x" without
// digits, or a number above 0xFFFFFFFF. Leading zeros are decimal, not octal.
bool parseSettingNumber(const char* text, uint32_t* value);

// Looks a setting up by name: true with its value when it is set.
using SettingLookup = std::function<bool(const char* name, std::string* value)>;

// Reads both settings through lookup. Each malformed value adds one line to
// *problems (when problems is not null) naming the variable and the value,
// with characters outside printable ASCII shown as \xNN.
TraceSettings readTraceSettings(const SettingLookup& lookup, std::string* problems);

// The process's settings from its environment; problems go to standard error.
TraceSettings readTraceSettingsFromEnvironment();

}  // namespace zv::trace
