/*
 * Resolves a window handle through the WindowRegistry or a thread id through the QueueRegistry,
 * and hands the work to the ThreadQueue found there. A post leaves its message on the owner's
 * queue and returns, while a send from another thread also waits for the result; the receiver
 * takes messages out with getMessage and runs them with dispatchMessage. The only state kept here
 * is two atomics, the foreground handle and the test hook.
 */
#include "platform/message_queue.h"

#include <atomic>
#include <new>

#include "platform/plain_mutex.h"
#include "platform/queue_registry.h"
#include "platform/thread_queue.h"
#include "platform/window_registry.h"

namespace zv::platform {
namespace {

// May name a window destroyed between the check in setForegroundWindow and its store.
// foregroundWindow therefore tests the handle again on reading, which suffices because handles are
// not reused.
std::atomic<WindowHandle> foreground{kNoWindow};
std::atomic<SendQueuedHook> sendQueuedHook{nullptr};

// The window when it is alive and owned by the calling thread, else nullptr.
std::shared_ptr<Window> ownWindow(WindowHandle handle) {
    ThreadQueue* queue = QueueRegistry::currentIfAny();
    return queue != nullptr ? queue->ownedWindow(handle) : nullptr;
}

}  // namespace

// Thread messages --------------------------------------------------------------------

bool postThreadMessage(ThreadId thread, uint32_t id, uintptr_t wParam, intptr_t lParam) {
    const Message message{kNoWindow, id, wParam, lParam};
    if (thread == currentThreadId()) {
        ThreadQueue* queue = QueueRegistry::current();
        return queue != nullptr && queue->post(message);
    }
    // Holding a shared pointer keeps the queue object alive during the post even if the target
    // thread ends meanwhile.
    std::shared_ptr<ThreadQueue> queue = QueueRegistry::instance().forPost(thread);
    return queue && queue->post(message);
}

void postQuitMessage(int exitCode) {
    if (ThreadQueue* queue = QueueRegistry::current()) {
        queue->requestQuit(exitCode);
    }
}

namespace {

// A kMsgQuit that another thread posted is a quit request like the one of
// postQuitMessage: it ends the receiver's loop.
int reportPostedQuit(int result, const Message& message) {
    // The id counts only with result 1: after a timeout (2) or failure (-1) the caller's Message
    // may still hold a kMsgQuit from an earlier call.
    return result == 1 && message.id == kMsgQuit ? 0 : result;
}

}  // namespace

int getMessage(Message* message) {
    ThreadQueue* queue = QueueRegistry::current();
    if (queue == nullptr || message == nullptr) {
        return -1;
    }
    // The message goes in by reference, so its id is read after get has filled it, whatever the
    // order of argument evaluation.
    return reportPostedQuit(queue->get(message, ThreadQueue::kNoDeadline), *message);
}

int getMessageFor(Message* message, uint32_t timeoutMs) {
    ThreadQueue* queue = QueueRegistry::current();
    if (queue == nullptr || message == nullptr) {
        return -1;
    }
    // get takes an absolute time: at 5000 ms with a timeout of 250 the deadline is 5250. The sum
    // is 64-bit, so a large timeout does not wrap.
    return reportPostedQuit(queue->get(message, monotonicMs() + timeoutMs), *message);
}

void translateMessage(const Message&) {}

intptr_t dispatchMessage(const Message& message) {
    if (message.window == kNoWindow) {
        return 0;
    }
    // This reference keeps the Window object alive while its procedure runs, even if the procedure
    // destroys its own window.
    std::shared_ptr<Window> window = ownWindow(message.window);
    if (!window) {
        return 0;
    }
    return window->procedure(message.window, message.id, message.wParam, message.lParam);
}

// Windows -------------------------------------------------------------------------------

WindowHandle createWindow(WindowProcedure procedure) {
    ThreadQueue* queue = QueueRegistry::current();
    if (queue == nullptr || !procedure) {
        return kNoWindow;
    }
    WindowRegistry& registry = WindowRegistry::instance();
    std::shared_ptr<Window> window;
    try {
        window = std::make_shared<Window>(registry.nextHandle(), std::move(procedure),
                                          queue->shared_from_this());
        // The queue learns of the window before the registry does, so no other thread can look up
        // a handle that its owner's queue does not yet know.
        if (!queue->addWindow(window)) {
            return kNoWindow;
        }
        registry.add(window);
    } catch (const std::bad_alloc&) {
        // Null means make_shared itself failed and there is nothing to undo. Otherwise the queue
        // may already hold the window and has to give it up.
        if (window) {
            queue->dropWindow(window->handle);
        }
        return kNoWindow;
    }
    return window->handle;
}

bool destroyWindow(WindowHandle handle) {
    // Leaving the registry comes first, so later posts and sends no longer find the window, and a
    // second destroy of the same handle returns false.
    std::shared_ptr<Window> window = WindowRegistry::instance().remove(handle);
    if (!window) {
        return false;
    }
    // Clears the foreground only if it is still this window, not one made foreground meanwhile. A
    // failed exchange overwrites expected, hence the copy of handle.
    WindowHandle expected = handle;
    foreground.compare_exchange_strong(expected, kNoWindow);
    window->owner->dropWindow(handle);
    return true;
}

bool isWindow(WindowHandle handle) {
    return WindowRegistry::instance().find(handle) != nullptr;
}

bool postMessage(WindowHandle handle, uint32_t id, uintptr_t wParam, intptr_t lParam) {
    std::shared_ptr<Window> window = WindowRegistry::instance().find(handle);
    return window && window->owner->postToWindow(*window, Message{handle, id, wParam, lParam});
}

intptr_t sendMessage(WindowHandle handle, uint32_t id, uintptr_t wParam, intptr_t lParam) {
    std::shared_ptr<Window> window = WindowRegistry::instance().find(handle);
    if (!window) {
        return 0;
    }
    // The owner has to call directly: if it queued the message and waited, it would never reach
    // the getMessage that runs it.
    if (window->owner->owner() == currentThreadId()) {
        return window->alive.load(std::memory_order_acquire)
                   ? window->procedure(handle, id, wParam, lParam)
                   : 0;
    }
    // Lives on this stack and is queued by address, so once queueSent succeeds the function must
    // not return before waitForResult does.
    SentMessage sent(window.get(), id, wParam, lParam);
    if (!window->owner->queueSent(&sent)) {
        return 0;
    }
    if (SendQueuedHook hook = sendQueuedHook.load(std::memory_order_acquire)) {
        hook(handle, id);
    }
    return sent.waitForResult();
}

WindowHandle foregroundWindow() {
    const WindowHandle handle = foreground.load();
    return handle != kNoWindow && isWindow(handle) ? handle : kNoWindow;
}

bool setForegroundWindow(WindowHandle handle) {
    if (handle != kNoWindow && !isWindow(handle)) {
        return false;
    }
    foreground.store(handle);
    return true;
}

void setSendQueuedHookForTesting(SendQueuedHook hook) {
    sendQueuedHook.store(hook, std::memory_order_release);
}

// Descriptors and timers --------------------------------------------------------------

bool watchDescriptor(WindowHandle window, int fd, uint32_t messageId) {
    ThreadQueue* queue = QueueRegistry::currentIfAny();
    // ownWindow is tested first: it is non-null only when the thread has a queue, so it also
    // guards the use of queue. The three functions below rely on the same order.
    return ownWindow(window) && queue->addWatch(window, fd, messageId);
}

bool unwatchDescriptor(WindowHandle window, int fd) {
    ThreadQueue* queue = QueueRegistry::currentIfAny();
    return ownWindow(window) && queue->removeWatch(window, fd);
}

bool setWindowTimer(WindowHandle window, uintptr_t timerId, uint32_t periodMs) {
    ThreadQueue* queue = QueueRegistry::currentIfAny();
    return ownWindow(window) && queue->setTimer(window, timerId, periodMs);
}

bool killWindowTimer(WindowHandle window, uintptr_t timerId) {
    ThreadQueue* queue = QueueRegistry::currentIfAny();
    return ownWindow(window) && queue->killTimer(window, timerId);
}

}  // namespace zv::platform
