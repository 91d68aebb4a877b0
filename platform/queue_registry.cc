#include "platform/queue_registry.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/window_registry.h"

namespace zv::platform {
namespace {

constexpr size_t kEndedPruneThreshold = 1024;

// The kernel still knows this thread id in this process.
bool threadAlive(ThreadId thread) {
    if (thread == 0) {
        return false;
    }
    return syscall(SYS_tgkill, static_cast<long>(getpid()), static_cast<long>(thread), 0L) == 0 ||
           errno == EPERM;
}

// The calling thread's queue pointer, trivially destructible so it is usable
// in any thread-local destructor; null before first use and after the end.
thread_local ThreadQueue* currentQueue = nullptr;
thread_local bool threadEnding = false;

// Owns the calling thread's queue; its destructor runs when the thread ends.
struct CurrentQueueHolder {
    std::shared_ptr<ThreadQueue> queue;

    ~CurrentQueueHolder() {
        threadEnding = true;
        currentQueue = nullptr;
        if (!queue) {
            return;
        }
        QueueRegistry::instance().threadEnded(queue->owner(), queue);
        for (WindowHandle handle : queue->shutDown()) {
            WindowRegistry::instance().remove(handle);
        }
    }
};

}  // namespace

QueueRegistry& QueueRegistry::instance() {
    // Never destroyed: threads may still post while the process exits.
    static QueueRegistry* registry = new QueueRegistry;
    return *registry;
}

std::shared_ptr<ThreadQueue> QueueRegistry::forPost(ThreadId thread) {
    PlainLock lock(mutex_);
    auto it = queues_.find(thread);
    if (it != queues_.end()) {
        if (it->second->claimed() || threadAlive(thread)) {
            return it->second;
        }
        queues_.erase(it);  // made by a post for a thread that ended without using it
        return nullptr;
    }
    if (ended_.count(thread) != 0) {
        if (!threadAlive(thread)) {
            ended_.erase(thread);
        }
        return nullptr;
    }
    if (!threadAlive(thread)) {
        return nullptr;
    }
    std::shared_ptr<ThreadQueue> queue = ThreadQueue::create(thread);
    if (queue) {
        queues_.emplace(thread, queue);
    }
    return queue;
}

std::shared_ptr<ThreadQueue> QueueRegistry::claimForCurrentThread() {
    const ThreadId self = currentThreadId();
    PlainLock lock(mutex_);
    ended_.erase(self);  // a new thread that got an old id
    auto it = queues_.find(self);
    std::shared_ptr<ThreadQueue> queue;
    if (it != queues_.end()) {
        queue = it->second;
    } else {
        queue = ThreadQueue::create(self);
        if (!queue) {
            return nullptr;
        }
        queues_.emplace(self, queue);
    }
    queue->claim();
    return queue;
}

ThreadQueue* QueueRegistry::current() {
    if (currentQueue != nullptr) {
        return currentQueue;
    }
    if (threadEnding) {
        return nullptr;
    }
    static thread_local CurrentQueueHolder holder;
    holder.queue = instance().claimForCurrentThread();
    currentQueue = holder.queue.get();
    return currentQueue;
}

ThreadQueue* QueueRegistry::currentIfAny() {
    return currentQueue;
}

void QueueRegistry::threadStarted(ThreadId thread) {
    PlainLock lock(mutex_);
    ended_.erase(thread);
}

void QueueRegistry::threadFinished(ThreadId thread) {
    PlainLock lock(mutex_);
    auto it = queues_.find(thread);
    if (it != queues_.end() && !it->second->claimed()) {
        queues_.erase(it);  // made by a post; the thread will never read it
    }
    ended_.insert(thread);
}

void QueueRegistry::threadEnded(ThreadId thread, const std::shared_ptr<ThreadQueue>& queue) {
    PlainLock lock(mutex_);
    auto it = queues_.find(thread);
    if (it != queues_.end() && it->second == queue) {
        queues_.erase(it);
    }
    ended_.insert(thread);
    if (ended_.size() > kEndedPruneThreshold) {
        for (auto id = ended_.begin(); id != ended_.end();) {
            id = threadAlive(*id) ? std::next(id) : ended_.erase(id);
        }
    }
}

}  // namespace zv::platform
