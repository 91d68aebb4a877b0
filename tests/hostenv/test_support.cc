/*
 * Simulates the process around a command-line record and notes what the record does with it. The
 * fake services answer from fields that a test fills in, count each request, and log directory
 * changes, atoms and response files before deciding the outcome, so refused requests are visible
 * too. The recorder notes an option first, then hands it to the real record, and last of all may
 * stop the parsing. Scratch directories supply real files and disappear with their object.
 */
#include "tests/hostenv/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <stdexcept>

namespace zv::hostenv::testing {

bool FakeHostServices::commandLine(std::string* text) {
    ++calls;
    if (!commandText) {
        return false;
    }
    *text = *commandText;
    return true;
}

bool FakeHostServices::executablePath(std::string* path) {
    ++calls;
    if (!executable) {
        return false;
    }
    *path = *executable;
    return true;
}

bool FakeHostServices::currentDirectory(std::string* path) {
    ++calls;
    if (!workingDirectory) {
        return false;
    }
    *path = *workingDirectory;
    return true;
}

bool FakeHostServices::changeDirectory(const char* path) {
    ++calls;
    directoryChanges.emplace_back(path);
    // The path is compared as spelled: with "/work" listed, "/work/" is refused. A refused change
    // leaves workingDirectory as it was.
    if (enterable.count(path) == 0) {
        return false;
    }
    workingDirectory = path;
    return true;
}

bool FakeHostServices::environmentVariable(const char* name, std::string* value) {
    ++calls;
    auto found = environment.find(name);
    if (found == environment.end()) {
        return false;
    }
    *value = found->second;
    return true;
}

uint32_t FakeHostServices::atomName(uint16_t atom, char* buffer, int bufferSize) {
    ++calls;
    atomsAsked.push_back(atom);
    auto found = atoms.find(atom);
    // The size is checked before one is subtracted from it; a size of zero would otherwise wrap
    // round to a huge count.
    if (found == atoms.end() || bufferSize <= 0) {
        return 0;
    }
    // Leaves room for the closing zero byte, which the result does not count: "abcdef" with a
    // buffer of 4 is stored as "abc" and gives 3.
    size_t copied = std::min(found->second.size(), static_cast<size_t>(bufferSize) - 1);
    std::memcpy(buffer, found->second.data(), copied);
    buffer[copied] = '\0';
    return static_cast<uint32_t>(copied);
}

ResponseFileStatus FakeHostServices::readResponseFile(const char* name, std::string* content) {
    ++calls;
    responseFilesAsked.emplace_back(name);
    if (!memoryFiles) {
        // Naming the base class calls the real file reader; an unqualified call would come back
        // here without end.
        return HostServices::readResponseFile(name, content);
    }
    auto found = memoryFiles->find(name);
    if (found == memoryFiles->end()) {
        // Empties the output as the real reader does on failure, so both sources behave alike.
        content->clear();
        return ResponseFileStatus::CANNOT_OPEN;
    }
    *content = found->second;
    return ResponseFileStatus::READ;
}

std::ostream& operator<<(std::ostream& out, const OptionCall& call) {
    out << "{\"" << call.name << "\", ";
    if (call.value) {
        out << "\"" << *call.value << "\"";
    } else {
        out << "null";
    }
    return out << "}";
}

void RecordingCommandLine::onOption(const char* optionName, const char* optionValue) {
    calls.push_back({optionName, optionValue != nullptr ? std::optional<std::string>(optionValue)
                                                        : std::nullopt});
    // Read during the call, since tokenStart is reset once the token is done.
    tokenStarts.push_back(tokenStart);
    CommandLine::onOption(optionName, optionValue);
    if (stopAfter && *stopAfter == optionName) {
        stopParsing = 1;
    }
}

ScratchDirectory::ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv-hostenv-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the pattern must be writable and holds
    // the final path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDirectory::write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path file = path_ / name;
    // Allows names such as "sub/keep" without preparing the directory first.
    std::filesystem::create_directories(file.parent_path());
    // Binary mode keeps line ends and zero bytes exactly as the test gives them.
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return file.string();
}

}  // namespace zv::hostenv::testing
