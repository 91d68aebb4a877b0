/*
 * Parses the recorder's text log into LoggedBuffer values, then filters and prints them.
 * readRecordLog gets the whole text from readFile and splits it into lines, then words; select
 * copies out the records a test wants, and describe renders one as text. Parsing is lenient:
 * absent fields keep the struct's defaults.
 */
#include "tests/transport_e2e/record_log_reader.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "tests/transport_e2e/host_process.h"

namespace zv::e2e {
namespace {

// Text without leading digits gives 0 rather than an error, and whatever follows the digits is
// ignored.
uint32_t number(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

}  // namespace

std::vector<LoggedBuffer> readRecordLog(const std::string& path) {
    std::vector<LoggedBuffer> records;
    std::istringstream lines(readFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        LoggedBuffer record;
        record.line = line;
        words >> record.direction;
        // A blank line leaves direction empty, so it is skipped here too.
        if (record.direction != "out" && record.direction != "in") {
            continue;
        }
        std::string word;
        while (words >> word) {
            // A word without an equals sign becomes a key with an empty value; unknown keys fall
            // through unused.
            const size_t equals = word.find('=');
            const std::string key = word.substr(0, equals);
            const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
            if (key == "node")
                record.node = value;
            else if (key == "kind")
                record.kind = value == "malformed" ? -1 : static_cast<int>(number(value));
            else if (key == "sequenceOrStatus")
                record.sequenceOrStatus = number(value);
            else if (key == "corr")
                record.correlationId = number(value);
            else if (key == "from")
                record.from = value;
            else if (key == "to")
                record.to = value;
            else if (key == "result")
                record.result = value;
            else if (key == "item") {
                // 12:0C00 gives length 12 and hex 0C00: the length is taken as logged, not counted
                // from the hex. Without a colon the hex stays empty.
                const size_t colon = value.find(':');
                LoggedItem item;
                item.length = number(value.substr(0, colon));
                item.hex = colon == std::string::npos ? "" : value.substr(colon + 1);
                record.items.push_back(item);
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

// An empty kinds list selects nothing, and -1 selects malformed buffers.
std::vector<LoggedBuffer> select(const std::vector<LoggedBuffer>& records,
                                 const std::string& direction, std::vector<int> kinds) {
    std::vector<LoggedBuffer> chosen;
    for (const LoggedBuffer& record : records) {
        if (record.direction == direction &&
            std::find(kinds.begin(), kinds.end(), record.kind) != kinds.end()) {
            chosen.push_back(record);
        }
    }
    return chosen;
}

// Leaves out the correlation id and the names, so resent copies of one request give equal text.
std::string describe(const LoggedBuffer& record) {
    std::string text = "kind=" + std::to_string(record.kind) +
                       " value=" + std::to_string(record.sequenceOrStatus) + " items=[";
    for (size_t i = 0; i < record.items.size(); ++i) {
        text += (i == 0 ? "" : ",") + std::to_string(record.items[i].length) + ":" +
                record.items[i].hex;
    }
    return text + "]";
}

}  // namespace zv::e2e
