/*
 * Runs a child process with its stdin, stdout and stderr on pipes and lets the caller wait for
 * lines it prints. start forks the child; after that pumpOnce does the reading for both output
 * streams, and absorb cuts what it read into lines. waitOn searches those lines and pumps until
 * one matches, the stream ends or the time is up. wait drains both streams and collects the exit
 * status, while the destructor kills and reaps a child that was not waited for.
 */
#include "tests/router/lab_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace zv::routertest {
namespace {

// The result points into the given strings, so they must outlive it and stay unchanged. The
// closing null is the end mark execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int runProgram(const std::vector<std::string>& argv, std::string* output) {
    LabProcess process;
    std::string error;
    if (!process.start("", argv, {}, &error)) {
        if (output != nullptr) {
            *output = error;
        }
        return -1;
    }
    // A child that reads its stdin sees the end of input at once instead of waiting for data. Its
    // stdout lines come before all stderr lines in the output, whatever order they were printed
    // in.
    process.closeInput();
    const int status = process.wait();
    if (output != nullptr) {
        output->clear();
        for (const std::string& line : process.stdoutLines()) {
            *output += line + "\n";
        }
        for (const std::string& line : process.stderrLines()) {
            *output += line + "\n";
        }
    }
    return status;
}

LabProcess::~LabProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    for (int fd : {input_, out_.fd, err_.fd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool LabProcess::start(const std::string& netns, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env, std::string* error, int runAs) {
    int nsFd = -1;
    if (!netns.empty()) {
        nsFd = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0) {
            *error = "cannot open namespace " + netns + ": " + std::strerror(errno);
            return false;
        }
    }
    int in[2], out[2], err[2];
    // With O_CLOEXEC the child keeps only the copies dup2 makes on 0, 1 and 2. If it also held the
    // write end of its own stdin, closeInput would never bring it to the end of input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return false;
    }
    std::vector<std::string> args = argv;
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        environment.emplace_back(*e);
    }
    // An entry given here replaces one of the same name, inherited or given
    // earlier: getenv would take the first.
    for (const std::string& entry : env) {
        // The name keeps its "=", so an entry "A=1" replaces "A=0" but leaves "AB=2" alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [&name](const std::string& e) {
                                             return e.compare(0, name.size(), name) == 0;
                                         }),
                          environment.end());
        environment.push_back(entry);
    }
    // Built before the fork, so that the child has nothing to allocate between fork and execve.
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(environment);

    const pid_t pid = ::fork();
    if (pid < 0) {
        *error = "fork failed";
        return false;
    }
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Entering the namespace needs privileges, so it comes before the change of user. For the
        // same reason the groups are dropped before setuid. A failure here or in execve shows up
        // only as exit status 126 or 127, since start has already returned true.
        if (nsFd >= 0 && ::setns(nsFd, CLONE_NEWNET) != 0) {
            ::_exit(126);
        }
        if (runAs >= 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(runAs) != 0 || ::setuid(runAs) != 0)) {
            ::_exit(126);
        }
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    // The parent gives up the child's pipe ends. While it held a write end of stdout or stderr,
    // reading that stream would never reach its end.
    if (nsFd >= 0) {
        ::close(nsFd);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    pid_ = pid;
    input_ = in[1];
    out_.fd = out[0];
    err_.fd = err[0];
    return true;
}

bool LabProcess::writeLine(const std::string& line) {
    const std::string text = line + "\n";
    return input_ >= 0 &&
           ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void LabProcess::closeInput() {
    if (input_ >= 0) {
        ::close(input_);
        // Later calls to writeLine return false, and the destructor does not close the descriptor
        // again.
        input_ = -1;
    }
}

void LabProcess::absorb(Stream& stream, const char* data, size_t length) {
    stream.partial.append(data, length);
    size_t end;
    // A line may arrive in pieces: "rea" stays in partial until "dy\n" completes it as "ready".
    // Text without a final newline is never offered to a wait.
    while ((end = stream.partial.find('\n')) != std::string::npos) {
        stream.all.push_back(stream.partial.substr(0, end));
        stream.used.push_back(false);
        stream.partial.erase(0, end + 1);
    }
}

// Returns true when there was something to read or a signal interrupted the poll, and false on a
// timeout, on another error or when both streams have ended. A negative waitMs waits without
// limit.
bool LabProcess::pumpOnce(int waitMs) {
    pollfd watch[2] = {{out_.fd, POLLIN, 0}, {err_.fd, POLLIN, 0}};
    if (out_.ended) {
        // poll ignores negative descriptors, so an ended stream does not wake it again and again.
        watch[0].fd = -1;
    }
    if (err_.ended) {
        watch[1].fd = -1;
    }
    if (watch[0].fd < 0 && watch[1].fd < 0) {
        return false;
    }
    const int ready = ::poll(watch, 2, waitMs);
    if (ready <= 0) {
        return ready == 0 ? false : errno == EINTR;
    }
    Stream* streams[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        // A hangup also sets revents, and the read that follows then returns 0, which marks the
        // stream as ended.
        if (watch[i].fd >= 0 && watch[i].revents != 0) {
            char chunk[65536];
            const ssize_t got = ::read(watch[i].fd, chunk, sizeof chunk);
            if (got <= 0) {
                streams[i]->ended = true;
            } else {
                absorb(*streams[i], chunk, static_cast<size_t>(got));
            }
        }
    }
    return true;
}

std::optional<std::string> LabProcess::waitOn(Stream& stream, const std::string& needle,
                                              int boundMs) {
    const int64_t deadline = nowMs() + boundMs;
    for (;;) {
        for (size_t i = stream.taken; i < stream.all.size(); ++i) {
            if (!stream.used[i] && stream.all[i].find(needle) != std::string::npos) {
                stream.used[i] = true;
                while (stream.taken < stream.all.size() && stream.used[stream.taken]) {
                    ++stream.taken;
                }
                return stream.all[i];
            }
        }
        const int64_t left = deadline - nowMs();
        // Checked after the search, so lines that came with the last read are still found.
        if (stream.ended || left <= 0) {
            return std::nullopt;
        }
        pumpOnce(static_cast<int>(left));
    }
}

std::optional<std::string> LabProcess::waitStdout(const std::string& needle, int boundMs) {
    return waitOn(out_, needle, boundMs);
}

std::optional<std::string> LabProcess::waitStderr(const std::string& needle, int boundMs) {
    return waitOn(err_, needle, boundMs);
}

void LabProcess::signal(int number) {
    if (pid_ > 0) {
        ::kill(pid_, number);
    }
}

int LabProcess::wait() {
    if (pid_ <= 0) {
        return -1;
    }
    // Read to the end of both streams, so that a chatty child never blocks on
    // a full pipe; they end when the child does.
    while (!(out_.ended && err_.ended) && pumpOnce(-1)) {
    }
    int status;
    ::waitpid(pid_, &status, 0);
    // The process id may be reused once the child is reaped, so the destructor and signal must no
    // longer act on it.
    pid_ = -1;
    // A child ended by a signal gives 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zv::routertest
