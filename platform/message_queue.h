// Per-thread message queues and lightweight windows.
//
// Every thread has one queue, created on first use, whether that use is a post
// to the thread or a retrieval on it: a post is never lost because the
// receiving thread has not yet asked for a message. Queues are unbounded; a
// post fails only when the target thread id has ended or memory runs out.
//
// A window is a small handle with a procedure and an owning thread (the one
// that created it). Posting to a window queues the message on its owner's
// queue; dispatchMessage on the owner calls the procedure. A window handle is
// a number that is never reused in the life of the process, so a destroyed
// window is reliably "not a window".
//
// getMessage is the only place where a thread blocks for messages, and it is
// where everything arrives: posted messages, sent messages from other threads
// (run inside getMessage before it returns), readiness of watched file
// descriptors and window timers (both surfaced as messages). An idle thread
// sleeps in the kernel (epoll); nothing polls.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/thread.h"

namespace zv::platform {

using WindowHandle = uint64_t;  // 0 is no window
inline constexpr WindowHandle kNoWindow = 0;

// Message numbers with a fixed meaning for this layer.
inline constexpr uint32_t kMsgQuit = 0x0012;
inline constexpr uint32_t kMsgCommand = 0x0111;  // wParam: command id (button)
inline constexpr uint32_t kMsgTimer = 0x0113;    // wParam: timer id
inline constexpr uint32_t kMsgUser = 0x0400;     // first number free for callers

struct Message {
    WindowHandle window = kNoWindow;  // kNoWindow for a thread message
    uint32_t id = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// Runs on the window's owner thread, inside dispatchMessage or, for a message
// sent from another thread, inside the owner's getMessage.
using WindowProcedure =
    std::function<intptr_t(WindowHandle window, uint32_t id, uintptr_t wParam, intptr_t lParam)>;

// Thread messages --------------------------------------------------------------

// Queues a message with no window on the thread's queue. Never blocks.
// False when the thread id names no live thread of this process.
bool postThreadMessage(ThreadId thread, uint32_t id, uintptr_t wParam, intptr_t lParam);

// A kMsgQuit posted with postThreadMessage (or to a window) is reported by
// getMessage as quit, in its place among the posted messages: that is how one
// thread asks another thread's loop to end.
//
// Marks the calling thread's queue so that its next getMessage reports quit
// (before any other message), with the given exit code in wParam.
void postQuitMessage(int exitCode);

// Blocks until a message is available for the calling thread and removes it.
// Returns 1 with *message filled, 0 when the message is the quit request
// (*message then has id kMsgQuit), -1 on a system failure. Messages sent from
// other threads to this thread's windows are run inside this call and are not
// returned; running one does not make the call return, so a modal loop that a
// sent message ends should have its procedure post a message to wake the loop.
// Posted messages come out in the order they were posted.
int getMessage(Message* message);

// As getMessage, but waits at most timeoutMs milliseconds; returns 2 when the
// time ran out with no message. With 0 it only looks (watched descriptors
// included) and never sleeps.
int getMessageFor(Message* message, uint32_t timeoutMs);

// Kept for the design's message loop; there is nothing to translate.
void translateMessage(const Message& message);

// Calls the procedure of message.window when it is a live window owned by the
// calling thread; returns its result, or 0 for a thread message or a window
// that does not exist.
intptr_t dispatchMessage(const Message& message);

// Windows -----------------------------------------------------------------------

// Creates a window owned by the calling thread. kNoWindow when out of memory.
WindowHandle createWindow(WindowProcedure procedure);

// Destroys a window. Called by its owner, or by another thread when the owner
// has ended or is known not to be running the window's procedure (the caller's
// guarantee). After it returns the procedure is never called again: messages
// still queued for it are dropped, senders blocked on it are released with
// result 0, and its watched descriptors and timers are removed. When a thread
// ends, the windows it still owns are destroyed the same way.
bool destroyWindow(WindowHandle window);

bool isWindow(WindowHandle window);

// Queues a message for the window's owner. False when it is not a window.
bool postMessage(WindowHandle window, uint32_t id, uintptr_t wParam, intptr_t lParam);

// Runs the window's procedure with the message and returns its result. From the
// owner thread: a direct call. From another thread: blocks the sender until the
// owner has run it inside its getMessage (or a modal loop built on it); while
// blocked, the sender does not process its own messages. Returns 0 when the
// window does not exist or is destroyed before the message ran.
intptr_t sendMessage(WindowHandle window, uint32_t id, uintptr_t wParam, intptr_t lParam);

// The window the user works with: the most recent window made foreground and
// still alive, else kNoWindow. setForegroundWindow(kNoWindow) clears it.
WindowHandle foregroundWindow();
bool setForegroundWindow(WindowHandle window);

// Descriptors and timers --------------------------------------------------------

// While fd is readable (level-triggered), getMessage on the window's owner
// yields {window, messageId, wParam = fd}. One watch per descriptor; the caller
// keeps ownership of fd and must unwatch before closing it. Only the owner may
// call this.
bool watchDescriptor(WindowHandle window, int fd, uint32_t messageId);
bool unwatchDescriptor(WindowHandle window, int fd);

// Every periodMs milliseconds (measured on the monotonic clock, late ticks not
// accumulated) getMessage on the owner yields {window, kMsgTimer, timerId}.
// Setting an existing timer id restarts it. Only the owner may call these.
bool setWindowTimer(WindowHandle window, uintptr_t timerId, uint32_t periodMs);
bool killWindowTimer(WindowHandle window, uintptr_t timerId);

// Tests in the same process may observe cross-thread sends: the hook runs on
// the sending thread once its message is queued for the owner, just before the
// sender blocks. nullptr removes it. Not for production code.
using SendQueuedHook = void (*)(WindowHandle window, uint32_t id);
void setSendQueuedHookForTesting(SendQueuedHook hook);

}  // namespace zv::platform
