/*
 * Starts a program with fork and execve, collects what it writes and reaps it, and adds small
 * helpers for scratch files, names and repeatable test data. start() makes the pipes and hands the
 * parent's ends to the object; after that the waiting calls and finish() go through pump(), which
 * appends to output_ and error_ and sets exited_ and status_. The process is watched only after
 * both output pipes have closed, so a known exit status means complete output. A deadline on the
 * steady clock is turned into the time left before each round.
 */
#include "tests/tools/tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

extern char** environ;

namespace zv::tooltest {
namespace {

// Matches by prefix, with the exceptions tested on the same entry: ZV_TEST_BIN_DIR=x begins with
// ZV_ but stays, while ZV_OTHER=x goes.
bool cleanedAway(const std::string& entry) {
    static const char* const kPrefixes[] = {"WZVIPC_", "WZVIPC32_", "ZV_", "ZORVIK_", "KADZV32_"};
    for (const char* prefix : kPrefixes) {
        if (entry.rfind(prefix, 0) == 0 && entry.rfind("ZV_TEST_", 0) != 0 &&
            entry.rfind("ZV_SOURCE_DIR", 0) != 0) {
            return true;
        }
    }
    return false;
}

// Zero or negative once the deadline has passed. Callers test for that before polling, because
// poll takes a negative timeout as no limit.
long long millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now())
        .count();
}

}  // namespace

std::vector<std::string> toolEnvironment(
    const std::vector<std::pair<std::string, std::string>>& changes) {
    // Keyed by name, so a change replaces the inherited value instead of adding a second entry,
    // and the result comes out sorted by name.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Splits at the first equals sign: A=b=c gives the name A and the value b=c.
        const size_t equals = text.find('=');
        if (equals == std::string::npos || cleanedAway(text)) {
            continue;
        }
        variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // Applied after the cleaning, so a test can still set a ZV_ variable for the tool it starts.
    for (const auto& [name, value] : changes) {
        if (value.empty()) {
            variables.erase(name);
        } else {
            variables[name] = value;
        }
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

std::string binDirectory() {
    const char* dir = std::getenv("ZV_TEST_BIN_DIR");
    return dir != nullptr ? dir : ".";
}

std::string libDirectory() {
    const char* dir = std::getenv("ZV_TEST_LIB_DIR");
    return dir != nullptr ? dir : ".";
}

std::string testDirectory() {
    const char* dir = std::getenv("ZV_TEST_HELPER_DIR");
    return dir != nullptr ? dir : ".";
}

ToolProcess::~ToolProcess() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        // A killed child stays a zombie until it is waited for, so it is reaped here as well.
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    for (int fd : {pidfd_, input_, outputPipe_, errorPipe_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool ToolProcess::start(const ToolLaunch& launch, std::string* error) {
    const std::string program = launch.program.find('/') == std::string::npos
                                    ? binDirectory() + "/" + launch.program
                                    : launch.program;
    // The -1 marks an end that was not made. It carries through to the members, where a negative
    // descriptor means not in use or already closed.
    int inputPipe[2] = {-1, -1};
    int outputPipe[2] = {-1, -1};
    int errorPipe[2] = {-1, -1};
    if ((launch.inputPath.empty() && pipe2(inputPipe, O_CLOEXEC) != 0) ||
        (launch.outputPath.empty() && pipe2(outputPipe, O_CLOEXEC) != 0) ||
        pipe2(errorPipe, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    int inputFile = -1;
    int outputFile = -1;
    // Opened before the fork, so relative paths are taken from the test's own directory, not from
    // launch.directory.
    if (!launch.inputPath.empty()) {
        inputFile = open(launch.inputPath.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (!launch.outputPath.empty()) {
        outputFile =
            open(launch.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    if ((!launch.inputPath.empty() && inputFile < 0) ||
        (!launch.outputPath.empty() && outputFile < 0)) {
        *error = "cannot open the input or output file";
        return false;
    }
    std::vector<std::string> arguments = {program};
    arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<std::string> environment = toolEnvironment(launch.environment);
    // These pointers refer into arguments and environment, so neither may change before execve.
    // Everything is built before the fork to leave the child only a few system calls, which
    // matters when the test has other threads.
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const int childInput = inputFile >= 0 ? inputFile : inputPipe[0];
    const int childOutput = outputFile >= 0 ? outputFile : outputPipe[1];

    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // The copies made by dup2 survive execve, while the original pipe ends are close-on-exec
        // and vanish from the tool.
        dup2(childInput, 0);
        dup2(childOutput, 1);
        dup2(errorPipe[1], 2);
        if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) {
            _exit(126);
        }
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. start() has no view of this and returns true; the test
        // sees 127 from finish(), or 126 when the directory could not be entered.
        _exit(127);
    }
    pid_ = pid;
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // The parent must give up the child's ends. While it held a write end of the output or error
    // pipe, read would never report end of file and pump() would never get to the process.
    for (int fd : {inputFile, outputFile, inputPipe[0], outputPipe[1], errorPipe[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    input_ = inputPipe[1];
    outputPipe_ = outputPipe[0];
    errorPipe_ = errorPipe[0];
    // pid_ is already set at this point, so the destructor still kills and reaps the child.
    if (pidfd_ < 0) {
        *error = std::string("pidfd_open: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Both pipes are polled whichever one the caller waits for, so a tool that writes much to the
// other one does not block on a full pipe.
bool ToolProcess::pump(int timeoutMs) {
    pollfd fds[3];
    int count = 0;
    if (errorPipe_ >= 0) {
        fds[count++] = {errorPipe_, POLLIN, 0};
    }
    if (outputPipe_ >= 0) {
        fds[count++] = {outputPipe_, POLLIN, 0};
    }
    // The process counts only once its pipes are done, so nothing it wrote
    // is missed.
    if (count == 0 && !exited_) {
        fds[count++] = {pidfd_, POLLIN, 0};
    }
    if (count == 0) {
        return false;
    }
    const int ready = poll(fds, count, timeoutMs);
    if (ready <= 0) {
        // An interrupted poll counts as progress, and the caller tries again with the time that is
        // left. A timeout or another error gives false.
        return ready < 0 && errno == EINTR;
    }
    for (int i = 0; i < count; ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        if (fds[i].fd == pidfd_) {
            int status = 0;
            if (waitpid(pid_, &status, 0) == pid_) {
                exited_ = true;
                // A normal exit with 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            continue;
        }
        char buffer[65536];
        const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        std::string& into = fds[i].fd == errorPipe_ ? error_ : output_;
        if (got > 0) {
            into.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            // End of file or a real read error retires this pipe. The reference picks the member
            // itself, so the -1 keeps later rounds from polling the closed descriptor.
            int& fd = fds[i].fd == errorPipe_ ? errorPipe_ : outputPipe_;
            ::close(fd);
            fd = -1;
        }
    }
    return true;
}

bool ToolProcess::waitForError(const std::string& text, int boundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    // Searches everything collected so far, so text split over two reads is found and text that
    // came before the call counts at once.
    while (error_.find(text) == std::string::npos) {
        const long long left = millisecondsLeft(deadline);
        if (left <= 0 || errorPipe_ < 0 || !pump(static_cast<int>(left))) {
            return error_.find(text) != std::string::npos;
        }
    }
    return true;
}

bool ToolProcess::waitForOutput(size_t bytes, int boundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (output_.size() < bytes) {
        const long long left = millisecondsLeft(deadline);
        if (left <= 0 || outputPipe_ < 0 || !pump(static_cast<int>(left))) {
            return output_.size() >= bytes;
        }
    }
    return true;
}

bool ToolProcess::writeInput(const std::string& bytes) {
    // A tool that was killed, or ended, closes its end: the write fails with
    // EPIPE, which the caller sees, instead of SIGPIPE ending the test.
    static const bool pipeSignalIgnored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)pipeSignalIgnored;
    size_t at = 0;
    // A pipe may take only part of the bytes, so the loop goes on from where the last write
    // stopped. With no input pipe it is skipped and the result is false.
    while (input_ >= 0 && at < bytes.size()) {
        const ssize_t written = write(input_, bytes.data() + at, bytes.size() - at);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        at += static_cast<size_t>(written);
    }
    return input_ >= 0;
}

void ToolProcess::closeInput() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

void ToolProcess::signal(int signal) const {
    // Once the child has been reaped its pid may belong to another process, so nothing is sent
    // after exited_ is set.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, signal);
    }
}

int ToolProcess::finish(int boundMs) {
    // Gives a tool that reads its standard input the end of file it may be waiting for before it
    // ends.
    closeInput();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!exited_) {
        const long long left = millisecondsLeft(deadline);
        if (left <= 0 || !pump(static_cast<int>(left))) {
            // pump() may return false for a timeout or a poll error; either way the child is
            // killed and reaped, so the loop ends. A later call returns the same status_ without
            // waiting.
            if (!exited_) {
                ::kill(pid_, SIGKILL);
                int status = 0;
                waitpid(pid_, &status, 0);
                exited_ = true;
                status_ = -1;
            }
        }
    }
    return status_;
}

ScratchDirectory::ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zvtools.XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern then holds the real name. On failure
    // path_ stays empty and the destructor removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

ScratchDirectory::~ScratchDirectory() {
    if (!path_.empty() && std::getenv("ZV_TOOLS_KEEP") == nullptr) {
        // The overload with an error code does not throw for file system errors, as suits a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

std::string uniqueNodeName(const std::string& stem) {
    // The process id separates test programs running at once, the counter the calls within one: in
    // process 4242 the stem node gives node-4242-1, then node-4242-2.
    static int counter = 0;
    return stem + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string randomBytes(size_t size, uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    // Each generated value fills eight bytes, lowest first, whatever the machine's byte order. For
    // size 10 the second value supplies only the last two bytes.
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t value = generator();
        for (size_t k = 0; k < 8 && i + k < size; ++k) {
            bytes[i + k] = static_cast<char>(value >> (8 * k));
        }
    }
    return bytes;
}

std::string compressibleText(size_t size, uint64_t seed) {
    static const char* const kWords[] = {"console", "takeover", "workstation", "manager",
                                         "packet",  "window",   "transport",   "session",
                                         "consent", "screen",   "keystroke",   "the"};
    std::mt19937_64 generator(seed);
    std::string text;
    // The longest word has 11 letters and one separator follows, so the text reaches at most size
    // - 1 + 12 before the cut and never outgrows the reservation.
    text.reserve(size + 16);
    while (text.size() < size) {
        // Takes the generator's value by remainder and not through a standard distribution, whose
        // results may differ between libraries; a seed thus gives the same text everywhere.
        text += kWords[generator() % (sizeof kWords / sizeof kWords[0])];
        text += generator() % 9 == 0 ? '\n' : ' ';
    }
    text.resize(size);
    return text;
}

}  // namespace zv::tooltest
