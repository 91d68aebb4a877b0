/*
 * Limits the log lines of an interval: refused() first closes an interval that has run out, opens
 * a new one if none is open, then writes the line or counts it as held back.
 */
#include "messaging/zvipcd/refusal_log.h"

#include <utility>

#include "messaging/zvipcd/log.h"

namespace zv::zvipcd {

RefusalLog::RefusalLog()
    : RefusalLog(kRefusalLogIntervalMs, kRefusalLinesPerInterval,
                 [](const std::string& text) { logLine(text); }) {}

RefusalLog::RefusalLog(int64_t intervalMs, size_t linesPerInterval, Sink sink)
    : intervalMs_(intervalMs > 0 ? intervalMs : 1),
      linesPerInterval_(linesPerInterval),
      sink_(std::move(sink)) {}

void RefusalLog::refused(const std::string& text, int64_t nowMs) {
    flush(nowMs);
    if (!open_) {
        open_ = true;
        startMs_ = nowMs;
        written_ = 0;
        held_ = 0;
    }
    if (written_ < linesPerInterval_) {
        ++written_;
        sink_(text);
    } else {
        ++held_;
    }
}

void RefusalLog::flush(int64_t nowMs) {
    if (!open_ || nowMs - startMs_ < intervalMs_) {
        return;
    }
    if (held_ > 0) {
        writeSummary();
    }
    open_ = false;
}

int64_t RefusalLog::nextFlushMs() const {
    // An open interval with nothing held back needs no wake-up, since the next refused() closes
    // it.
    return open_ && held_ > 0 ? startMs_ + intervalMs_ : -1;
}

void RefusalLog::writeSummary() {
    // Rounded up, so 1500 ms reads as 2 s and an interval under a second never as 0.
    const int64_t seconds = (intervalMs_ + 999) / 1000;
    sink_("refused connections or links: " + std::to_string(held_) + " more in the last " +
          std::to_string(seconds) + " s, not logged one by one");
}

}  // namespace zv::zvipcd
