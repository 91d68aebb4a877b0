#include "messaging/counters.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zv::messaging {
namespace {

constexpr int kCounterCount = static_cast<int>(Counter::kCount);
static_assert(sizeof(WzvCounters) == kCounterCount * sizeof(uint64_t),
              "WzvCounters holds one uint64_t per Counter, in order");

std::atomic<uint64_t> values[kCounterCount];

// WZVIPC_COUNTERS_FILE: when set at load, a process that exits normally
// appends one line of its counters there (for soak runs of the tools, whose
// processes cannot be asked). Opened without following a symlink, created
// 0600, written with one write on an O_APPEND descriptor.
class ExitReport {
  public:
    ExitReport() {
        const char* path = std::getenv("WZVIPC_COUNTERS_FILE");
        if (path != nullptr && *path != '\0') {
            path_ = path;
        }
    }
    ~ExitReport() {
        if (path_.empty()) {
            return;
        }
        WzvCounters c;
        readCounters(&c);
        char line[512];
        const int length = std::snprintf(
            line, sizeof line,
            "pid=%ld sent=%" PRIu64 " delivered=%" PRIu64 " faultDropped=%" PRIu64
            " faultDuplicated=%" PRIu64 " faultReordered=%" PRIu64 " faultDelayed=%" PRIu64
            " lostQueueFull=%" PRIu64 " lostQueueFullAtOnce=%" PRIu64 " lostNodeGone=%" PRIu64
            " lentAccepted=%" PRIu64 " lentCopied=%" PRIu64 "\n",
            static_cast<long>(::getpid()), c.sent, c.delivered, c.faultDropped, c.faultDuplicated,
            c.faultReordered, c.faultDelayed, c.lostQueueFull, c.lostQueueFullAtOnce,
            c.lostNodeGone, c.lentAccepted, c.lentCopied);
        const int fd =
            ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 && length > 0) {
            (void)!::write(fd, line, static_cast<size_t>(length));
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

  private:
    std::string path_;
};

ExitReport exitReport;

}  // namespace

void count(Counter counter) {
    values[static_cast<int>(counter)].fetch_add(1, std::memory_order_relaxed);
}

void readCounters(WzvCounters* counters) {
    uint64_t copy[kCounterCount];
    for (int i = 0; i < kCounterCount; ++i) {
        copy[i] = values[i].load(std::memory_order_relaxed);
    }
    std::memcpy(counters, copy, sizeof copy);
}

}  // namespace zv::messaging
