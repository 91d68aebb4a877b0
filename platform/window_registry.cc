/*
 * Keeps the handle-to-window map behind one mutex, held just for the map access; callers receive
 * shared ownership, so a window found here stays valid after another thread removes it.
 */
#include "platform/window_registry.h"

namespace zv::platform {

WindowRegistry& WindowRegistry::instance() {
    // Never destroyed: threads may still post while the process exits.
    static WindowRegistry* registry = new WindowRegistry;
    return *registry;
}

void WindowRegistry::add(const std::shared_ptr<Window>& window) {
    PlainLock lock(mutex_);
    // emplace keeps the existing entry if the handle is already in the map.
    windows_.emplace(window->handle, window);
}

std::shared_ptr<Window> WindowRegistry::find(WindowHandle handle) {
    if (handle == kNoWindow) {
        return nullptr;
    }
    PlainLock lock(mutex_);
    auto it = windows_.find(handle);
    return it != windows_.end() ? it->second : nullptr;
}

std::shared_ptr<Window> WindowRegistry::remove(WindowHandle handle) {
    std::shared_ptr<Window> window;
    PlainLock lock(mutex_);
    auto it = windows_.find(handle);
    if (it != windows_.end()) {
        window = std::move(it->second);
        windows_.erase(it);
    }
    return window;
}

}  // namespace zv::platform
