/*
 * Renders byte counts and rates as text: scaled units for the line shown while data flows, exact
 * byte counts for the closing summary.
 */
#include "tools/zvcat/progress_text.h"

#include <cstdio>

namespace zv::zvcat {
namespace {

std::string formatRate(uint64_t bytes, double seconds) {
    // With no time elapsed there is no rate to give, and the division below is avoided.
    if (seconds <= 0) {
        return "- MB/s";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f MB/s", static_cast<double>(bytes) / seconds / 1e6);
    return text;
}

}  // namespace

std::string formatBytes(uint64_t bytes) {
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1000) {
        return std::to_string(bytes) + " B";
    }
    double value = static_cast<double>(bytes) / 1000;
    size_t unit = 0;
    // From 999.95 on, "%.1f" would print "1000.0", so the next unit is taken: 999950 bytes become
    // "1.0 MB", not "1000.0 kB". The second test keeps the index inside the table.
    while (value >= 999.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string formatProgress(uint64_t sent, uint64_t received, double seconds) {
    return "sent " + formatBytes(sent) + ", received " + formatBytes(received) + ", " +
           formatRate(sent + received, seconds);
}

std::string formatSummary(uint64_t sent, uint64_t received, double seconds) {
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", seconds);
    return "sent " + std::to_string(sent) + " bytes, received " + std::to_string(received) +
           " bytes in " + time + " (" + formatRate(sent + received, seconds) + ")";
}

}  // namespace zv::zvcat
