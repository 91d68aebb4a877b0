/*
 * Stamps a text with the UTC time in milliseconds and writes it as one line to standard error.
 */
#include "tools/zvweb/web_log.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace zv::zvweb {

void logLine(const std::string& text) {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char stamp[64];
    // tm counts years from 1900 and months from 0. 45678 microseconds are printed as 045.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(now.tv_usec / 1000));
    std::string line = std::string("zvweb: ") + stamp + " " + text + "\n";
    size_t at = 0;
    // Goes round again only after a partial write; a failed one drops the rest of the line
    // silently.
    while (at < line.size()) {
        const ssize_t wrote = ::write(2, line.data() + at, line.size() - at);
        if (wrote <= 0) {
            return;
        }
        at += static_cast<size_t>(wrote);
    }
}

}  // namespace zv::zvweb
