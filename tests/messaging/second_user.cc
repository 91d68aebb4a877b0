/*
 * Makes a throwaway system account named after the process id, and removes it on destruction. A
 * nonzero uid_ is the mark of success that the destructor goes by; each early return leaves it 0
 * and puts the reason in why_.
 */
#include "tests/messaging/second_user.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zv::messaging::test {

SecondUser::SecondUser() : name_("zvtest" + std::to_string(::getpid())) {
    if (::geteuid() != 0) {
        why_ = "needs root to make a second user";
        return;
    }
    const std::string command =
        "useradd --system --no-create-home --shell /usr/sbin/nologin " + name_ + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        why_ = "useradd " + name_ + " failed";
        return;
    }
    // getpwnam returns storage that a later lookup may overwrite, so both ids are copied out at
    // once.
    const passwd* entry = ::getpwnam(name_.c_str());
    if (entry == nullptr) {
        why_ = "no passwd entry for " + name_;
        return;
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
}

SecondUser::~SecondUser() {
    if (uid_ != 0) {
        (void)std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
    }
}

}  // namespace zv::messaging::test
