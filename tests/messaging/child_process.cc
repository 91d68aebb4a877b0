/*
 * Runs a program with its standard input, output and error on pipes, and finds the paths of the
 * programs the tests run. start comes first: it stores the child's id and the parent's pipe ends,
 * which the other methods use. readLine keeps bytes read beyond a newline in pending_ for its next
 * call. wait clears the id, after which kill does nothing; a child not yet waited for is killed
 * and reaped by the destructor.
 */
#include "tests/messaging/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace zv::messaging::test {
namespace {

// Marking the descriptor -1 lets closeInput and the destructor both close it without hitting a
// number reused in between.
void closeQuietly(int* fd) {
    if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
    }
}

}  // namespace

ChildProcess::~ChildProcess() {
    closeQuietly(&input_);
    if (pid_ > 0) {
        kill(SIGKILL);
        wait();
    }
    closeQuietly(&output_);
    closeQuietly(&errors_);
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, std::string>>& environment) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipes are close-on-exec but the duplicates are not, so the child keeps just 0, 1 and 2.
    // Were it to inherit in[1] as well, closeInput could never give it end of input.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> argumentText{program};
    argumentText.insert(argumentText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argumentText) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> environmentText;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool replaced = false;
        for (const auto& [name, value] : environment) {
            // The '=' must follow at once, so that setting PATH leaves an entry such as PATHX=1
            // alone.
            if (std::strncmp(*entry, name.c_str(), name.size()) == 0 &&
                (*entry)[name.size()] == '=') {
                replaced = true;
            }
        }
        if (!replaced) {
            environmentText.emplace_back(*entry);
        }
    }
    for (const auto& [name, value] : environment) {
        environmentText.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& text : environmentText) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    const int result =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent then drops its copies of the child's ends; holding out[1] or err[1] itself, it
    // would never read end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
    // The id is unspecified after a failed spawn; -1 keeps the destructor from signalling it.
    if (result != 0) {
        pid_ = -1;
        return false;
    }
    return true;
}

bool ChildProcess::readLine(std::string* line) {
    for (;;) {
        // Buffered text is searched before reading, as one read may bring several lines and
        // another read could block.
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            *line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return true;
        }
        char chunk[4096];
        const ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        pending_.append(chunk, static_cast<size_t>(got));
    }
}

std::string ChildProcess::readAllErrors() {
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(errors_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return text;
        }
        text.append(chunk, static_cast<size_t>(got));
    }
}

void ChildProcess::closeInput() {
    closeQuietly(&input_);
}

void ChildProcess::kill(int signal) {
    if (pid_ > 0) {
        ::kill(pid_, signal);
    }
}

int ChildProcess::wait() {
    if (pid_ <= 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // The system may reuse a reaped id, so kill must no longer find it.
    pid_ = -1;
    return status;
}

namespace {

// The directory of the running test program.
std::string ownDirectory() {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink writes no terminator, so its length bounds the string. If it fails, "./x" is cut at
    // the slash to ".", the working directory.
    std::string path = length > 0 ? std::string(self, static_cast<size_t>(length)) : "./x";
    return path.substr(0, path.rfind('/'));
}

}  // namespace

std::string helperPath() {
    if (const char* directory = std::getenv("ZV_TEST_HELPER_DIR")) {
        return std::string(directory) + "/messaging_helper";
    }
    // Run by hand: the helper is built beside the test programs.
    return ownDirectory() + "/messaging_helper";
}

std::string installedProgramPath(const std::string& name) {
    if (const char* directory = std::getenv("ZV_TEST_BIN_DIR")) {
        return std::string(directory) + "/" + name;
    }
    // Run by hand: bin/ sits beside tests/ in the build tree.
    return ownDirectory() + "/../bin/" + name;
}

}  // namespace zv::messaging::test
