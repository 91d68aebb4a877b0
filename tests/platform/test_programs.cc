/*
 * Builds the paths of test binaries from environment variables and runs a program with its
 * standard output captured through a pipe. The path functions read the environment on each call
 * and do not check that the file exists. The runner hands its own environment on to the child and
 * drains the pipe before reaping it.
 */
#include "tests/platform/test_programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace zv::platform::test {

std::string binaryPath(const std::string& name) {
    const char* dir = std::getenv("ZV_TEST_HELPER_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

std::string installedProgramPath(const std::string& name) {
    const char* dir = std::getenv("ZV_TEST_BIN_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

std::string testModulePath() {
    return binaryPath("libzv_platform_test_module.so");
}

int runForOutput(const std::string& path, const std::vector<std::string>& arguments,
                 std::string* output) {
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate does not inherit close-on-exec, so it stays open in the program.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // End of file comes only once no write end is open, the parent's included.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }
    output->clear();
    char chunk[512];
    ssize_t got;
    while ((got = read(fds[0], chunk, sizeof chunk)) > 0) {
        output->append(chunk, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    // Waiting before reading could hang on a child blocked by a full pipe.
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zv::platform::test
