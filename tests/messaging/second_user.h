// A Unix user made for one test with useradd and removed with userdel: the
// other user of the attack tests. Needs root; available() says why not.
#pragma once

#include <sys/types.h>

#include <string>

namespace zv::messaging::test {

class SecondUser {
  public:
    SecondUser();
    ~SecondUser();
    SecondUser(const SecondUser&) = delete;
    SecondUser& operator=(const SecondUser&) = delete;

    // Empty when the user exists; otherwise why it could not be made.
    const std::string& unavailable() const { return why_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

  private:
    std::string name_;
    std::string why_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace zv::messaging::test
