// Fuzzes the command-line record's parser. Each input is parsed twice: once
// with parseText, and once with parse() as the process's command line, which
// also hands it over as the text of a "/XCL:" atom when it names an even atom
// number. No file is ever opened: a response file whose name starts with a
// digit holds the input's first bytes (so that files name themselves, with
// fan-out), and any other name holds its own name as text (so that "@@@x"
// nests).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostenv/command_line.h"
#include "hostenv/host_services.h"

namespace {

using zv::hostenv::CommandLine;
using zv::hostenv::HostServices;
using zv::hostenv::ResponseFileStatus;

constexpr size_t SELF_FILE_BYTES = 512;

class FuzzServices : public HostServices {
  public:
    explicit FuzzServices(const std::string& input) : input_(input) {}

    bool commandLine(std::string* text) override {
        *text = input_;
        return true;
    }
    bool executablePath(std::string* path) override {
        *path = input_.size() % 2 == 0 ? "/fuzz/bin/host" : "host";
        return true;
    }
    bool currentDirectory(std::string* path) override {
        *path = "/fuzz";
        return true;
    }
    bool changeDirectory(const char* path) override { return path[0] == '/'; }
    bool environmentVariable(const char* name, std::string* value) override {
        if (std::strcmp(name, "ZORVIK_DATA_DIR") != 0 || input_.size() % 3 == 0) {
            return false;
        }
        *value = input_.substr(0, input_.find('\n'));
        return true;
    }
    uint32_t atomName(uint16_t atom, char* buffer, int bufferSize) override {
        if (atom % 2 != 0 || bufferSize <= 0) {
            return 0;
        }
        size_t copied = std::min(input_.size(), static_cast<size_t>(bufferSize) - 1);
        std::memcpy(buffer, input_.data(), copied);
        buffer[copied] = '\0';
        return static_cast<uint32_t>(copied);
    }
    ResponseFileStatus readResponseFile(const char* name, std::string* content) override {
        if (name[0] == '\0') {
            return ResponseFileStatus::CANNOT_OPEN;
        }
        // The head of the input is enough to nest and fan out, and keeps the
        // up to MAX_RESPONSE_FILES_PER_PARSE reads of one input quick.
        *content = (name[0] >= '0' && name[0] <= '9') ? input_.substr(0, SELF_FILE_BYTES)
                                                      : std::string(name);
        return ResponseFileStatus::READ;
    }

  private:
    const std::string& input_;
};

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void checkRecord(const CommandLine& record) {
    check(record.tokenStart == nullptr);
    check(record.remoteMode == 0 || record.remoteMode == 1);
    check(record.dataDirectoryOk == 0 || record.dataDirectoryOk == 1);
    check(record.responseFileFailed == 0 || record.responseFileFailed == 1);
    if (record.optionN) {
        check(record.optionN->find('\0') == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    FuzzServices services(input);
    {
        CommandLine record(0, services);
        record.parseText(input.c_str());
        checkRecord(record);
    }
    {
        CommandLine record(1, services);
        checkRecord(record);
        check(record.currentDirectory && *record.currentDirectory == "/fuzz/");
        (void)record.enterDataDirectory();
        record.returnToCurrentDirectory();
    }
    return 0;
}
