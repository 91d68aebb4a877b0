// The modal message box.
//
// The box is a window owned by the calling thread; while it is up it is the
// foreground window. messageBox runs a modal loop on the calling thread that
// keeps retrieving and dispatching that thread's messages (so windows, node
// callbacks and timers of the thread go on working) until the box closes.
// A kMsgCommand sent or posted to the box with one of its buttons' ids closes it
// with that button. Where the answer comes from is a provider, chosen by the
// ZV_PROMPT setting (read once): auto, tty, desktop, none, or
// script:ANSWER[@MS] for tests. Returns the button chosen, or 0 when the box
// cannot be shown. A failing provider never answers Yes.
#pragma once

#include <cstdint>

namespace zv::platform {

inline constexpr uint32_t kMbYesNo = 0x00000004;
inline constexpr uint32_t kMbSystemModal = 0x00001000;
inline constexpr uint32_t kMbSetForeground = 0x00010000;
inline constexpr uint32_t kMbDefaultDesktopOnly = 0x00020000;

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
inline constexpr int kIdClose = 8;

int messageBox(const char* text, const char* caption, uint32_t style);

}  // namespace zv::platform
