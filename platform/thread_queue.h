// The message queue of one thread: posted messages, messages sent from other
// threads, the quit request, watched descriptors and window timers, with one
// epoll instance and one eventfd to wake the owner.
//
// Any thread may post, queue a sent message or drop a window; everything else
// (retrieval, watches, timers, quit) is for the owner thread only. A posting
// thread writes the eventfd only when the owner sleeps or is about to, so a
// burst of posts costs the owner one wake-up.
//
// Window timers wake the owner through one timer descriptor in the epoll set,
// armed for the earliest due timer when the owner goes to sleep (and only
// re-armed when that changes), so a sleep waits in epoll without a time limit
// unless the caller gave a deadline: the kernel sets up no timer per wait.
//
// While traffic flows, the owner spins for a bounded time before it sleeps in
// epoll (spin_wait.h): it asks the kernel about its descriptors without
// waiting and watches the queue's arrival count in between, so a datagram or
// a post that comes within the spin costs no sleep and no eventfd write.
//
// Defined in three files: thread_queue.cc (the queue's life, what any thread
// may do, the owner's windows and quit), thread_queue_watches.cc (watched
// descriptors, timers) and thread_queue_retrieval.cc (get and what it runs).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/message_queue.h"
#include "platform/plain_mutex.h"
#include "platform/sent_message.h"
#include "platform/spin_wait.h"

namespace zv::platform {

struct Window;

class ThreadQueue : public std::enable_shared_from_this<ThreadQueue> {
  public:
    // nullptr when the kernel objects cannot be created.
    static std::shared_ptr<ThreadQueue> create(ThreadId owner);
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    ThreadId owner() const { return owner_; }

    // Any thread. False once the queue is closed.
    bool post(const Message& message);
    // Any thread. False when the window is destroyed or the queue closed.
    bool postToWindow(const Window& window, const Message& message);
    // Any thread. Queues a sent message for a window of this queue; false (and
    // the record untouched) when the window is destroyed or the queue closed.
    bool queueSent(SentMessage* sent);
    // Any thread. Destroys the window's part here: marks it dead, drops its
    // queued messages, releases its senders with 0, removes its watches and
    // timers. False when the window was not (or no longer) in this queue.
    bool dropWindow(WindowHandle handle);
    // The thread ends: every window is destroyed as above and every later post
    // fails. Returns the handles of the windows it had.
    std::vector<WindowHandle> shutDown();
    // A queue made for a thread by a post counts as claimed once the thread
    // itself has used it.
    void claim();
    bool claimed();

    // Owner thread only ---------------------------------------------------------
    bool addWindow(const std::shared_ptr<Window>& window);
    // The live window of this queue with that handle, else nullptr.
    std::shared_ptr<Window> ownedWindow(WindowHandle handle);
    void requestQuit(int exitCode);
    // 1 message, 0 quit, -1 failure, 2 time-out (only with a deadline on the
    // monotonic clock in milliseconds; kNoDeadline waits without limit).
    int get(Message* message, uint64_t deadlineMs);
    bool addWatch(WindowHandle window, int fd, uint32_t messageId);
    bool removeWatch(WindowHandle window, int fd);
    bool setTimer(WindowHandle window, uintptr_t timerId, uint32_t periodMs);
    bool killTimer(WindowHandle window, uintptr_t timerId);

    static constexpr uint64_t kNoDeadline = UINT64_MAX;

  private:
    struct Watch {
        WindowHandle window;
        uint32_t messageId;
    };
    struct Timer {
        WindowHandle window;
        uintptr_t id;
        uint32_t periodMs;
        uint64_t dueMs;
    };
    enum class Step { kReturn, kRunSent, kHarvest, kSpin, kWait };
    // The wait of one retrieval, from the first kSpin or kWait to the step
    // that ends it.
    struct WaitState {
        bool waiting = false;
        bool spinning = false;  // within the spin budget
        bool spinOver = false;  // the spin of this wait is decided or done: sleep
        bool slept = false;
        uint64_t beganNs = 0;  // 0 when spinning is off: nothing to record
        uint64_t spinEndNs = 0;
        uint32_t arrivalsSeen = 0;
    };
    // epoll data of the eventfd and of the timer descriptor; watched
    // descriptors carry their fd.
    static constexpr uint64_t kWakeTag = UINT64_MAX;
    static constexpr uint64_t kTimerTag = UINT64_MAX - 1;

    ThreadQueue(ThreadId owner, int epollFd, int wakeFd, int timerFd);
    // Owner only: the timer descriptor fires at dueMs (kNoDeadline: never).
    // False when the kernel refuses or the queue has no timer descriptor; the
    // caller then waits with a time limit.
    bool armTimer(uint64_t dueMs);
    void wake();
    // Marks the eventfd as written for this sleep when the owner sleeps and nobody has
    // woken it yet; true: the caller must call wake() once the lock is released.
    bool takeWakeDuty() ZV_REQUIRES(mutex_);
    // Appends to posted_ unless the queue is closed or window (when given) is gone.
    bool enqueuePosted(const Window* window, const Message& message);
    // *polled: the kernel was asked about descriptors during this retrieval.
    // With nothing to do: kSpin (noting the arrival count in wait) while
    // wait->spinOver is false, else kWait, the owner marked as sleeping.
    // *waitMs: the time until the deadline or the next timer, *deadlineWaitMs
    // until the deadline alone (-1: none); *timerDueMs: when the next timer is
    // due (kNoDeadline: no timer).
    Step nextStep(Message* message, uint64_t deadlineMs, bool* polled, int* result,
                  SentMessage** sent, int* waitMs, int* deadlineWaitMs, uint64_t* timerDueMs,
                  WaitState* wait) ZV_REQUIRES(mutex_);
    // One round of the spin: the kernel asked without waiting, then the
    // arrival count watched for about a microsecond. False on failure.
    bool spinOnce(WaitState* wait, int waitMs);
    void endWait(WaitState* wait);
    bool takeReady(Message* message) ZV_REQUIRES(mutex_);
    void runSent(SentMessage* sent);
    // Waits in epoll for at most waitMs (-1: no limit) and notes ready
    // descriptors; *anyReady (when given): at least one was ready. endsSleep:
    // the owner was marked as sleeping for this wait, and is marked awake
    // under the lock the harvest takes anyway, failure or not.
    bool pollKernel(int waitMs, bool* anyReady = nullptr, bool endsSleep = false);
    static void completeAll(SentMessage* list, intptr_t result);

    const ThreadId owner_;
    const int epollFd_;
    const int wakeFd_;
    const int timerFd_;  // -1 when it could not be made
    // Owner only: the due time timerFd_ is armed for; kNoDeadline disarmed,
    // kArmUnknown after a failed arming or once it has fired (set again at
    // the next sleep).
    static constexpr uint64_t kArmUnknown = kNoDeadline - 1;
    uint64_t armedDueMs_ = kNoDeadline;
    std::atomic<bool> claimed_{false};

    PlainMutex mutex_;
    std::deque<Message> posted_ ZV_GUARDED_BY(mutex_);
    SentMessage* sentHead_ ZV_GUARDED_BY(mutex_) = nullptr;
    SentMessage* sentTail_ ZV_GUARDED_BY(mutex_) = nullptr;
    bool quit_ ZV_GUARDED_BY(mutex_) = false;
    int quitCode_ ZV_GUARDED_BY(mutex_) = 0;
    bool closed_ ZV_GUARDED_BY(mutex_) = false;
    bool sleeping_ ZV_GUARDED_BY(mutex_) = false;  // the owner is in (or about to enter) epoll
    bool wakeSent_ ZV_GUARDED_BY(mutex_) = false;  // the eventfd was written for this sleep
    // Posts and sent messages queued so far (wrapping): written under mutex_,
    // read without it by the spinning owner.
    std::atomic<uint32_t> arrivals_{0};
    SpinHistory spin_;
    unsigned postedStreak_ ZV_GUARDED_BY(mutex_) =
        0;  // posted messages since descriptors were looked at
    std::unordered_map<WindowHandle, std::shared_ptr<Window>> windows_ ZV_GUARDED_BY(mutex_);
    std::unordered_map<int, Watch> watches_ ZV_GUARDED_BY(mutex_);
    std::vector<Timer> timers_ ZV_GUARDED_BY(mutex_);
    std::vector<int> ready_ ZV_GUARDED_BY(mutex_);  // descriptors found ready, not yet delivered
    size_t readyNext_ ZV_GUARDED_BY(mutex_) = 0;
};

}  // namespace zv::platform
