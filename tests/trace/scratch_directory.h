// A fresh empty directory made the current directory for one test, removed
// with everything in it afterwards; the previous current directory comes back.
#pragma once

#include <string>
#include <vector>

namespace zv::testsupport {

class ScratchDirectory {
  public:
    // Makes the directory; enter() also changes into it.
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    bool valid() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    bool enter();

    // Names of the entries in the directory, sorted.
    std::vector<std::string> entries() const;
    // The whole content of a file in the directory; false when unreadable.
    bool read(const std::string& name, std::string* content) const;

  private:
    std::string path_;
    std::string previous_;
};

}  // namespace zv::testsupport
