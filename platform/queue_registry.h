// Which thread has which message queue. A queue is made on first use: by the
// thread itself, or by a post to a live thread that has not used its queue yet.
// When a thread ends, a thread-local destructor closes its queue (destroying
// its windows) and takes it out of the table; later posts to that thread id
// fail. Thread-safe.
#pragma once

#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "platform/plain_mutex.h"
#include "platform/thread.h"
#include "platform/thread_queue.h"

namespace zv::platform {

class QueueRegistry {
  public:
    static QueueRegistry& instance();

    // The queue a post to that thread goes to; nullptr when the id names no
    // live thread of this process (or one that is ending).
    std::shared_ptr<ThreadQueue> forPost(ThreadId thread);

    // The calling thread's queue, made when missing; nullptr when it cannot be
    // made or the thread is already ending. Cheap after the first call.
    static ThreadQueue* current();
    // The calling thread's queue when it has used one, else nullptr; never makes one.
    static ThreadQueue* currentIfAny();
    // Called on a thread started by this layer before anyone learns its id:
    // an id the kernel handed on from an ended thread is live again.
    void threadStarted(ThreadId thread);
    // Called by the thread-local holder when its thread ends.
    void threadEnded(ThreadId thread, const std::shared_ptr<ThreadQueue>& queue);
    // Called on a thread started by this layer once its body has returned: from
    // then on posts to it fail, also when it never used its queue (the kernel
    // may still report an exiting thread as alive for a moment).
    void threadFinished(ThreadId thread);

  private:
    QueueRegistry() = default;
    std::shared_ptr<ThreadQueue> claimForCurrentThread();

    PlainMutex mutex_;
    std::unordered_map<ThreadId, std::shared_ptr<ThreadQueue>> queues_ ZV_GUARDED_BY(mutex_);
    // Threads whose queue was closed. Until the kernel has retired such an id
    // (or a new thread with the same id claims its queue), posts to it fail.
    std::unordered_set<ThreadId> ended_ ZV_GUARDED_BY(mutex_);
};

}  // namespace zv::platform
