// The process-wide table of live windows, by handle. Handles come from a
// 64-bit counter and are never reused, so a destroyed window stays "not a
// window" for the life of the process. Thread-safe.
#pragma once

#include <atomic>
#include <memory>
#include <unordered_map>

#include "platform/message_queue.h"
#include "platform/plain_mutex.h"

namespace zv::platform {

class ThreadQueue;

// One window. Shared by the table, its owner's queue and any call using it at
// the moment, so the procedure outlives a destroy that happens while it runs.
struct Window {
    Window(WindowHandle h, WindowProcedure p, std::shared_ptr<ThreadQueue> q)
        : handle(h), procedure(std::move(p)), owner(std::move(q)) {}

    const WindowHandle handle;
    const WindowProcedure procedure;
    const std::shared_ptr<ThreadQueue> owner;
    // Cleared once, under the owner queue's lock, when the window is destroyed;
    // read under that lock wherever a message is queued for the window.
    std::atomic<bool> alive{true};
};

class WindowRegistry {
  public:
    static WindowRegistry& instance();

    WindowHandle nextHandle() { return next_.fetch_add(1, std::memory_order_relaxed); }
    void add(const std::shared_ptr<Window>& window);
    // nullptr when the handle is no live window.
    std::shared_ptr<Window> find(WindowHandle handle);
    // Takes the window out of the table; nullptr when it was not in it.
    std::shared_ptr<Window> remove(WindowHandle handle);

  private:
    WindowRegistry() = default;

    std::atomic<WindowHandle> next_{1};
    PlainMutex mutex_;
    std::unordered_map<WindowHandle, std::shared_ptr<Window>> windows_ ZV_GUARDED_BY(mutex_);
};

}  // namespace zv::platform
