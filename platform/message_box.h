// The modal message box.
//
// The box is a window owned by the calling thread; while it is up it is the
// foreground window, and when it closes the window that was in the foreground
// before it is restored (unless another window was made foreground meanwhile).
// messageBox runs a modal loop on the calling thread that keeps retrieving and
// dispatching that thread's messages (so windows, node callbacks and timers of
// the thread go on working) until the box closes; it blocks the calling thread
// for as long as the box is up, which may be without limit.
//
// Only the Yes/No box (kMbYesNo) is provided. It closes on a kMsgCommand, sent
// or posted to the box from any thread, whose wParam (low 16 bits) is one of:
//   kIdYes, kIdNo                  its buttons: the box returns that button;
//   kIdOk, kIdCancel, kIdClose     dismissal without a button: the box returns
//                                  that id (never kIdYes).
// Every other command is ignored. The modifiers kMbSystemModal,
// kMbSetForeground and kMbDefaultDesktopOnly are accepted (the box is always
// brought to the foreground); kMbDefButton2 makes No the default button,
// otherwise Yes is.
//
// Where the answer comes from is a provider, chosen by the ZV_PROMPT setting
// (read once, when the platform library is loaded):
//   tty      caption and text on /dev/tty; y or n answers, Enter gives the
//            default button. Needs the process in the terminal's foreground.
//   desktop  a zenity --question dialog, when DISPLAY or WAYLAND_DISPLAY is set
//            and zenity is found on PATH; its exit status is the answer.
//   auto     desktop, else tty, else none (the default).
//   none     the box cannot be shown.
//   script:ANSWER[@MS]  for tests: after MS milliseconds (0 when absent) the box
//            closes with Yes or No; never leaves it up until a command comes.
//
// Result: the button or dismissal id that closed the box, or 0 when the box
// could not be shown or closed without an answer: no provider available, the
// provider failed, the terminal was closed (end of file, hang-up), the dialog
// program failed, or a quit request reached the modal loop. A failing provider
// never answers Yes.
//
// Messages the modal loop retrieves:
//   - window messages are dispatched as the thread's own loop would;
//   - thread messages (no window) are held and posted again to the thread, in
//     their order, when the box closes, so the thread's own loop still gets them;
//   - a quit request closes the box with 0 and is posted again for the thread's
//     own loop.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/message_queue.h"

namespace zv::platform {

inline constexpr uint32_t kMbYesNo = 0x00000004;
inline constexpr uint32_t kMbDefButton2 = 0x00000100;
inline constexpr uint32_t kMbSystemModal = 0x00001000;
inline constexpr uint32_t kMbSetForeground = 0x00010000;
inline constexpr uint32_t kMbDefaultDesktopOnly = 0x00020000;

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
inline constexpr int kIdClose = 8;

// Called on the box's thread once the box is up, with the box's window, before
// the modal loop starts; the window is valid until messageBox returns.
using BoxShownCallback = std::function<void(WindowHandle box)>;

// Shows the box and waits until it closes (see above). text and caption are
// UTF-8 (nullptr is shown as empty); characters that could act on a terminal
// and invalid UTF-8 are shown as '?'. Any thread may show a box; only one box at
// a time can use the terminal (a second tty box at the same time gets 0).
int messageBox(const char* text, const char* caption, uint32_t style);
int messageBox(const char* text, const char* caption, uint32_t style,
               const BoxShownCallback& onShown);

// Test seam: a ZV_PROMPT value that replaces the configured one for boxes
// shown after the call; nullptr returns to the configured value. False, with
// nothing changed, when the value is malformed. Not for production code.
bool setPromptProviderForTesting(const char* setting);

}  // namespace zv::platform
