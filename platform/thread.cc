#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <new>

#include "platform/plain_mutex.h"
#include "platform/queue_registry.h"

namespace zv::platform {
namespace {

// What a new thread needs from its creator. The creator waits until the new
// thread has reported its id, so the block lives on the creator's stack and the
// body is moved out of it before the report.
struct Launch {
    std::function<void()> body;
    PlainMutex mutex;
    PlainCondition reported;
    ThreadId id ZV_GUARDED_BY(mutex) = 0;
};

void* threadEntry(void* argument) {
    auto* launch = static_cast<Launch*>(argument);
    std::function<void()> body = std::move(launch->body);
    QueueRegistry::instance().threadStarted(currentThreadId());
    {
        PlainLock lock(launch->mutex);
        launch->id = currentThreadId();
        launch->reported.signal();
    }
    // From here on the launch block may be gone.
    body();
    QueueRegistry::instance().threadFinished(currentThreadId());
    return nullptr;
}

size_t usableStackSize(size_t requested) {
    if (requested == 0) {
        return 0;  // the system's default
    }
    const size_t minimum = PTHREAD_STACK_MIN;
    size_t size = requested < minimum ? minimum : requested;
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) {
        const size_t pageSize = static_cast<size_t>(page);
        size = (size + pageSize - 1) / pageSize * pageSize;
    }
    return size;
}

// Starts body on a new thread; *handle receives the pthread id. The caller
// decides whether the thread is detached.
bool launchThread(std::function<void()> body, size_t stackSize, bool detached, pthread_t* handle,
                  ThreadId* threadId) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    bool ok = true;
    if (detached) {
        ok = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0;
    }
    const size_t size = usableStackSize(stackSize);
    if (ok && size != 0) {
        ok = pthread_attr_setstacksize(&attributes, size) == 0;
    }
    Launch launch;
    launch.body = std::move(body);
    ok = ok && pthread_create(handle, &attributes, threadEntry, &launch) == 0;
    pthread_attr_destroy(&attributes);
    if (!ok) {
        return false;
    }
    PlainLock lock(launch.mutex);
    while (launch.id == 0) {
        launch.reported.wait(launch.mutex);
    }
    if (threadId != nullptr) {
        *threadId = launch.id;
    }
    return true;
}

}  // namespace

namespace {

// The kernel id of the calling thread, cached; a forked child starts over, since
// its one thread has a new id.
thread_local ThreadId cachedThreadId = 0;

void forgetThreadIdInChild() {
    cachedThreadId = 0;
}

const bool forkHandlerInstalled = pthread_atfork(nullptr, nullptr, forgetThreadIdInChild) == 0;

}  // namespace

ThreadId currentThreadId() {
    if (cachedThreadId == 0) {
        cachedThreadId = static_cast<ThreadId>(syscall(SYS_gettid));
    }
    return cachedThreadId;
}

uint32_t processId() {
    return static_cast<uint32_t>(getpid());
}

void sleepMs(uint32_t milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000u),
                       static_cast<long>(milliseconds % 1000u) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

bool startThread(std::function<void()> body, size_t stackSize, ThreadId* threadId) {
    pthread_t handle;
    return launchThread(std::move(body), stackSize, true, &handle, threadId);
}

struct Thread::Impl {
    pthread_t handle;
};

Thread::Thread() = default;

Thread::~Thread() {
    join();
}

bool Thread::start(std::function<void()> body, size_t stackSize) {
    if (started_) {
        return false;
    }
    std::unique_ptr<Impl> impl(new (std::nothrow) Impl);
    if (!impl || !launchThread(std::move(body), stackSize, false, &impl->handle, nullptr)) {
        return false;
    }
    impl_ = std::move(impl);
    started_ = true;
    return true;
}

void Thread::join() {
    if (!started_) {
        return;
    }
    pthread_join(impl_->handle, nullptr);
    impl_.reset();
    started_ = false;
}

bool raiseToHighestNormalPriority() {
    // Linux schedules each thread by its own nice value; setpriority on the
    // thread id changes only the calling thread. The base is the process's
    // value (that of its main thread), so calling this twice changes nothing
    // more. Going below the current nice value needs CAP_SYS_NICE or an
    // RLIMIT_NICE allowance.
    (void)forkHandlerInstalled;
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (base == -1 && errno != 0) {
        return false;
    }
    const int wanted = base - 2 < -20 ? -20 : base - 2;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(currentThreadId()), wanted) == 0;
}

}  // namespace zv::platform
