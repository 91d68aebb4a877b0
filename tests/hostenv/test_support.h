// Helpers of the command-line record's tests: a HostServices whose process
// facts the test sets, a record that writes down every option it is given, and
// a scratch directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hostenv/command_line.h"
#include "hostenv/host_services.h"

namespace zv::hostenv::testing {

// Command line, executable, current directory, environment and atoms come from
// the fields; a directory change succeeds only for the listed directories and
// moves the simulated current directory. Response files are real files unless
// memoryFiles is set.
class FakeHostServices : public HostServices {
  public:
    std::optional<std::string> commandText = std::string("host");
    std::optional<std::string> executable = std::string("/opt/zv/bin/host");
    std::optional<std::string> workingDirectory = std::string("/work");
    std::set<std::string> enterable = {"/", "/work"};
    std::map<std::string, std::string> environment;
    std::map<uint16_t, std::string> atoms;
    std::optional<std::map<std::string, std::string>> memoryFiles;

    std::vector<std::string> directoryChanges;  // every path asked for, in order
    std::vector<uint16_t> atomsAsked;
    std::vector<std::string> responseFilesAsked;
    int calls = 0;  // calls of any kind

    bool commandLine(std::string* text) override;
    bool executablePath(std::string* path) override;
    bool currentDirectory(std::string* path) override;
    bool changeDirectory(const char* path) override;
    bool environmentVariable(const char* name, std::string* value) override;
    uint32_t atomName(uint16_t atom, char* buffer, int bufferSize) override;
    ResponseFileStatus readResponseFile(const char* name, std::string* content) override;
};

// One call of onOption; value is absent for a null value.
struct OptionCall {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const OptionCall& other) const {
        return name == other.name && value == other.value;
    }
};
std::ostream& operator<<(std::ostream& out, const OptionCall& call);

// Writes down each onOption call (and where its token started), then stores
// the option as the record does. Never parses in its constructor.
class RecordingCommandLine : public CommandLine {
  public:
    explicit RecordingCommandLine(HostServices& services) : CommandLine(0, services) {}
    RecordingCommandLine() : CommandLine(0) {}

    void onOption(const char* optionName, const char* optionValue) override;

    std::vector<OptionCall> calls;
    std::vector<const char*> tokenStarts;
    // When set, parsing stops after the option of this name.
    std::optional<std::string> stopAfter;
};

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the test.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes a file below the directory (bytes as given) and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;

  private:
    std::filesystem::path path_;
};

// Keeps the process's current directory and restores it at the end of scope.
class CurrentDirectoryGuard {
  public:
    CurrentDirectoryGuard() : saved_(std::filesystem::current_path()) {}
    ~CurrentDirectoryGuard() { std::filesystem::current_path(saved_); }
    CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
    CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

  private:
    std::filesystem::path saved_;
};

}  // namespace zv::hostenv::testing
