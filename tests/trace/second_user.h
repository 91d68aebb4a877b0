// A Unix user of its own for one test, made with useradd and removed with
// userdel afterwards (with the messaging library's /tmp/wzvipc-UID of its
// processes), and a way to run a few system calls as that user.
// Making one needs root: valid() is false otherwise (and when useradd fails),
// and the test skips.
#pragma once

#include <sys/types.h>

#include <string>

namespace zv::testsupport {

class SecondUser {
  public:
    SecondUser();
    ~SecondUser();
    SecondUser(const SecondUser&) = delete;
    SecondUser& operator=(const SecondUser&) = delete;

    bool valid() const { return valid_; }
    // Why there is no user, for the skip message.
    const std::string& why() const { return why_; }
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Runs body in a child process that has become this user (real, effective
    // and saved ids, no supplementary groups) and returns what body returned,
    // or -1 when the child could not change user or did not end normally.
    // body runs after fork in a possibly threaded process: it must stick to
    // async-signal-safe calls (open, symlink, mkfifo, ...).
    int run(int (*body)(const void* context), const void* context) const;

  private:
    bool valid_ = false;
    std::string name_;
    std::string why_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace zv::testsupport
