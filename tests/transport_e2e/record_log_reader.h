// Reading the recording messaging library's log (tests/recording_ipc/
// record_format.h) back into records a test can compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv::e2e {

inline constexpr int kRequest = 0;
inline constexpr int kReply = 1;
inline constexpr int kEchoRequest = 2;
inline constexpr int kEchoReply = 3;

struct LoggedItem {
    uint32_t length = 0;
    std::string hex;  // the first bytes, as logged
};

struct LoggedBuffer {
    std::string direction;  // "out" or "in"
    std::string node;
    int kind = -1;  // -1: malformed
    uint32_t sequenceOrStatus = 0;
    uint32_t correlationId = 0;
    std::string from;
    std::string to;
    std::vector<LoggedItem> items;
    std::string result;  // out only: accepted, refused, dropped
    std::string line;    // as logged, for messages
};

// Every buffer line of the log file (node create/delete lines are skipped).
std::vector<LoggedBuffer> readRecordLog(const std::string& path);

// The records of one direction, and of the given kinds, in log order.
std::vector<LoggedBuffer> select(const std::vector<LoggedBuffer>& records,
                                 const std::string& direction, std::vector<int> kinds);

// "kind=0 seq=1 items=[12:0C00...,4:03000000]" for comparisons and messages.
std::string describe(const LoggedBuffer& record);

}  // namespace zv::e2e
