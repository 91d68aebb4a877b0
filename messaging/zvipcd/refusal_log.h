// The router's lines about refused connections and links, held to a bounded
// number however often they come. A client that connects and fails its
// handshake over and over would otherwise write one line per attempt (tens of
// thousands a minute) and bury everything else in the log.
//
// Refusals are taken in intervals of intervalMs; an interval begins with the
// first refusal after the previous one has ended. In each interval the first
// linesPerInterval refusals are written as they come and the rest are only
// counted. Once the interval has ended, the next refusal or flush() writes
// one summary line with the count of those held back:
//   "refused connections or links: N more in the last S s, not logged one by one"
// So an interval gives at most linesPerInterval + 1 lines, and a flood of T ms
// at most (T / intervalMs + 1) * (linesPerInterval + 1). The router's status
// counter "refused" still counts every refusal.
//
// Time is the caller's monotonic milliseconds, so tests drive it by hand.
// Not thread-safe: the router's event loop owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zv::zvipcd {

inline constexpr int64_t kRefusalLogIntervalMs = 60000;
inline constexpr size_t kRefusalLinesPerInterval = 5;

class RefusalLog {
  public:
    using Sink = std::function<void(const std::string& text)>;

    // Writes through logLine with the default interval and count.
    RefusalLog();
    // intervalMs > 0; sink gets each line's text (without "zvipcd: ").
    RefusalLog(int64_t intervalMs, size_t linesPerInterval, Sink sink);

    // One refusal at nowMs, text being the line it would write on its own.
    void refused(const std::string& text, int64_t nowMs);

    // Writes the summary of an interval that has ended by nowMs, if any
    // refusal of it was held back.
    void flush(int64_t nowMs);

    // When flush() has a summary to write: the end of the current interval,
    // or -1 when nothing is held back.
    int64_t nextFlushMs() const;

  private:
    void writeSummary();

    int64_t intervalMs_;
    size_t linesPerInterval_;
    Sink sink_;
    bool open_ = false;  // an interval has begun and not been summed up
    int64_t startMs_ = 0;
    size_t written_ = 0;
    uint64_t held_ = 0;
};

}  // namespace zv::zvipcd
