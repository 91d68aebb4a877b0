/*
 * Creates a system account through useradd, runs functions under its ids in a forked child, and
 * deletes the account on destruction. valid_ is set only after the account's ids have been looked
 * up, and run() refuses to fork without it. name_ is tracked separately, since it decides whether
 * there is an account to delete.
 */
#include "tests/trace/second_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace zv::testsupport {

SecondUser::SecondUser() {
    if (::geteuid() != 0) {
        why_ = "needs root to make a second user";
        return;
    }
    char name[32];
    std::snprintf(name, sizeof name, "zvtr%lx", static_cast<unsigned long>(::getpid()));
    name_ = name;
    // A system account without home or login shell, in no group of its own.
    std::string command =
        "useradd --system --no-create-home --no-user-group --shell "
        "/usr/sbin/nologin " +
        name_ + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        why_ = "useradd " + name_ + " failed";
        // With name_ empty the destructor skips userdel, which could otherwise hit an account this
        // object did not make.
        name_.clear();
        return;
    }
    struct passwd* entry = ::getpwnam(name_.c_str());
    if (entry == nullptr || entry->pw_uid == 0) {
        why_ = "the new user " + name_ + " cannot be found";
        return;
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    valid_ = true;
}

SecondUser::~SecondUser() {
    if (valid_) {
        // What the user's processes left in the shared /tmp (the messaging
        // library's socket directory) goes too, before the uid can be reused.
        const std::string sockets = "/tmp/wzvipc-" + std::to_string(uid_);
        struct stat info;
        // lstat does not follow a symlink, and the owner check spares an entry that belongs to
        // somebody else.
        if (::lstat(sockets.c_str(), &info) == 0 && info.st_uid == uid_) {
            std::error_code ignored;
            std::filesystem::remove_all(sockets, ignored);
        }
    }
    if (!name_.empty()) {
        std::string command = "userdel " + name_ + " >/dev/null 2>&1";
        (void)std::system(command.c_str());
    }
}

int SecondUser::run(int (*body)(const void* context), const void* context) const {
    if (!valid_) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        // The uid has to change last: once root is given up, the process may no longer set its
        // groups or gid.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid_, gid_, gid_) != 0 ||
            ::setresuid(uid_, uid_, uid_) != 0) {
            ::_exit(255);
        }
        ::_exit(body(context) & 0x7F);
    }
    int status = 0;
    // 255 is kept for a failed change of user. The mask in the child limits body's result to 0 to
    // 127, so the two cannot collide; a body returning -1 shows up as 127.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace zv::testsupport
