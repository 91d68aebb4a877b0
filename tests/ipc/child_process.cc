/*
 * Starts a program with posix_spawn and talks to it over two pipes, one on its standard input and
 * one on its standard output. The constructor keeps this process's pipe ends only once the spawn
 * has worked; otherwise the members stay -1 and later calls fail at once. Output is read in chunks
 * and waits in pending_ until readLine can cut off a whole line. wait() reaps the child and clears
 * pid_, so the destructor kills only a child that nobody has waited for.
 */
#include "tests/ipc/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace zv::ipc::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
    int pipeFds[2];
    int inputFds[2];
    // O_CLOEXEC leaves the child just the copies that dup2 makes on descriptors 0 and 1. If it
    // inherited the write end of its own input, it would never see the end of that input.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(inputFds, O_CLOEXEC) != 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> argv;
    for (const std::string& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // Taken only once env is complete, as growing it could move the strings these pointers refer
    // to.
    std::vector<char*> envp;
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, inputFds[0], STDIN_FILENO);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Closed whether or not the child started. While this process held the output pipe's write
    // end, readLine would never see the end of output.
    close(pipeFds[1]);
    close(inputFds[0]);
    if (rc != 0) {
        pid_ = -1;
        close(pipeFds[0]);
        close(inputFds[1]);
        return;
    }
    output_ = pipeFds[0];
    input_ = inputFds[1];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        wait();
    }
    if (output_ >= 0) {
        close(output_);
    }
    if (input_ >= 0) {
        close(input_);
    }
}

bool ChildProcess::writeLine(const std::string& line) {
    // A child that has ended must fail the write, not end the test.
    static const bool pipeSignalIgnored = (signal(SIGPIPE, SIG_IGN), true);
    (void)pipeSignalIgnored;
    const std::string text = line + "\n";
    size_t done = 0;
    while (input_ >= 0 && done < text.size()) {
        const ssize_t wrote = write(input_, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return done == text.size();
}

bool ChildProcess::readLine(std::string* line) {
    for (;;) {
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            *line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return true;
        }
        if (output_ < 0) {
            return false;
        }
        char chunk[256];
        const ssize_t got = read(output_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        pending_.append(chunk, static_cast<size_t>(got));
    }
}

int ChildProcess::wait() {
    if (pid_ <= 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Cleared once reaped, so the destructor cannot kill another process that has since been given
    // the same id.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zv::ipc::testing
