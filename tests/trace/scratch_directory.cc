/*
 * Makes a uniquely named directory on construction and takes it away again on destruction. An
 * empty path_ records that creation failed: enter() then returns false and the destructor removes
 * nothing. enter() notes the old current directory before it changes, and the destructor goes back
 * there first, so that the process does not sit in the tree being deleted.
 */
#include "tests/trace/scratch_directory.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zv::testsupport {

ScratchDirectory::ScratchDirectory() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        base = "/tmp";
    }
    std::string pattern = (base / "zv-trace-XXXXXX").string();
    // mkdtemp writes the final name over the six X characters in pattern itself, so the buffer
    // must be writable and holds the real path afterwards.
    if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

ScratchDirectory::~ScratchDirectory() {
    if (!previous_.empty()) {
        (void)chdir(previous_.c_str());
    }
    if (!path_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
}

bool ScratchDirectory::enter() {
    char current[PATH_MAX];
    if (path_.empty() || getcwd(current, sizeof current) == nullptr) {
        return false;
    }
    previous_ = current;
    return chdir(path_.c_str()) == 0;
}

std::vector<std::string> ScratchDirectory::entries() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool ScratchDirectory::read(const std::string& name, std::string* content) const {
    std::ifstream file(path_ + "/" + name, std::ios::binary);
    if (!file) {
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    *content = text.str();
    return true;
}

}  // namespace zv::testsupport
