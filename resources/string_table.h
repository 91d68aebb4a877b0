// The string table carried in libkadzv32.so.
//
// The texts are stored as UTF-8. The table is registered with the platform's
// string loader when the library is loaded (and withdrawn when it is unloaded),
// so that loadString(moduleHandle("KADZV32"), id, ...) finds every string. The
// library itself loads only the two strings of the consent prompt; the others
// are carried for the host program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/string_table.h"

namespace zv::resources {

inline constexpr uint32_t kStringConsentCaption = 5000;   // caption of the consent prompt
inline constexpr uint32_t kStringConsentBody = 5001;      // its body format, one %d
inline constexpr uint32_t kStringFailureCaption = 5100;   // remote access failure
inline constexpr uint32_t kStringClientRefused = 5101;    // the client refused the takeover
inline constexpr uint32_t kStringNoResponse = 5102;       // no response to the takeover
inline constexpr uint32_t kStringErrorCaption = 5200;     // remote access error
inline constexpr uint32_t kStringInitUnavailable = 5201;  // cannot initialise, system active
inline constexpr uint32_t kStringStatus = 5300;           // status words 5300 to 5309
inline constexpr uint32_t kStringKeystrokes = 5301;
inline constexpr uint32_t kStringActive = 5302;
inline constexpr uint32_t kStringPending = 5303;
inline constexpr uint32_t kStringMonitor = 5304;
inline constexpr uint32_t kStringSuspended = 5305;
inline constexpr uint32_t kStringEnded = 5306;
inline constexpr uint32_t kStringInUse = 5307;
inline constexpr uint32_t kStringLocal = 5308;
inline constexpr uint32_t kStringRemote = 5309;

}  // namespace zv::resources
