/*
 * Runs a child program over two pipes and turns its output into lines that a test can wait for.
 * Bytes go from the pipe into pending_, and takeBufferedLine moves them, one whole line at a time,
 * into lines_ for the transcript. Waiting consumes lines: those passed over are not looked at
 * again, so a test must ask for them in the order the host prints them. ended_ records the end of
 * the output, which lets finish tell a host that is done from one that is merely silent.
 */
#include "tests/transport_e2e/host_process.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace zv::e2e {
namespace {

// A non-zero result stops the nftw walk, so the first entry that cannot be removed leaves the rest
// in place.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

// The prefix must end at a space or at the end of the line: "step=1" matches "step=1 wait" but not
// "step=12 wait". A line shorter than the prefix already fails the compare, so the index stays in
// range.
bool startsWithWords(const std::string& line, const std::string& prefix) {
    return line.compare(0, prefix.size(), prefix) == 0 &&
           (line.size() == prefix.size() || line[prefix.size()] == ' ');
}

}  // namespace

std::string libraryDirectory() {
    const char* dir = std::getenv("ZV_TEST_LIB_DIR");
    return dir != nullptr ? dir : "";
}

std::string binaryDirectory() {
    const char* dir = std::getenv("ZV_TEST_HELPER_DIR");
    return dir != nullptr ? dir : "";
}

// The process id separates test programs running at once and the counter separates calls within
// one: stem "fsA" in process 4211 gives "fsA4211n0", then "fsA4211n1". The "n" keeps the two
// numbers from running together.
std::string uniqueName(const std::string& stem) {
    static std::atomic<unsigned> counter{0};
    return stem + std::to_string(getpid()) + "n" + std::to_string(counter++);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ScratchDirectory::ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/zv_e2e_XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, zero-terminated buffer.
    // If it fails, path_ stays empty and the destructor removes nothing.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back(0);
    if (mkdtemp(text.data()) != nullptr) {
        path_ = text.data();
    }
}

ScratchDirectory::~ScratchDirectory() {
    if (!path_.empty() && std::getenv("ZV_E2E_KEEP") == nullptr) {
        // FTW_DEPTH visits a directory's contents before the directory, which can only be removed
        // once empty; FTW_PHYS removes symbolic links themselves instead of following them.
        nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

HostProcess::~HostProcess() {
    kill();
    if (input_ >= 0)
        close(input_);
    if (output_ >= 0)
        close(output_);
}

bool HostProcess::start(const std::string& name, const HostLaunch& launch, std::string* error) {
    name_ = name;
    const std::string program = binaryDirectory() + "/zv_test_host";
    int toChild[2];
    int fromChild[2];
    // Close-on-exec keeps these descriptors out of other hosts started later; a stray copy of a
    // write end would hide the end of a pipe from its reader. The dup2 copies in the child do not
    // carry the flag.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // Everything the child needs is built before fork: only async-signal-safe
    // calls happen between fork and exec.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string key = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& setting : launch.environment) {
            replaced = replaced || setting.first == key;
        }
        // A variable named in the launch is dropped here even when its new value is empty; the
        // next loop adds back only non-empty ones, which is how an empty value removes a variable.
        if (!replaced) {
            environment.push_back(text);
        }
    }
    for (const auto& setting : launch.environment) {
        if (!setting.second.empty()) {
            environment.push_back(setting.first + "=" + setting.second);
        }
    }
    // Pointers are taken only once the vector of strings is complete, because growing it could
    // move the strings and leave the pointers dangling. The same holds for argv below.
    std::vector<char*> envp;
    for (std::string& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = launch.words;
    words.insert(words.begin(), program);
    std::vector<char*> argv;
    for (std::string& text : words)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const char* directory = launch.directory.empty() ? nullptr : launch.directory.c_str();

    pid_ = fork();
    if (pid_ < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid_ == 0) {
        // A test that dies (a failed assertion under a sanitizer aborts) takes
        // its hosts with it, so that none is left waiting for a partner.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        if (directory != nullptr && chdir(directory) != 0) {
            // _exit leaves the buffers and exit handlers copied from the test untouched. The test
            // sees 126 (directory) or 127 (exec) as the status from finish.
            _exit(126);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must give up its copy of the child's write end, or reading would never reach the
    // end of the output after the host exits.
    close(toChild[0]);
    close(fromChild[1]);
    input_ = toChild[1];
    output_ = fromChild[0];
    return true;
}

bool HostProcess::takeBufferedLine(std::string* line) {
    const size_t newline = pending_.find('\n');
    if (newline == std::string::npos) {
        return false;
    }
    *line = pending_.substr(0, newline);
    pending_.erase(0, newline + 1);
    lines_.push_back(*line);
    return true;
}

bool HostProcess::readChunk() {
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(output_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes means that every write end is closed; a read error other than EINTR is
        // treated as the end too.
        if (got <= 0) {
            ended_ = true;
            return false;
        }
        pending_.append(chunk, static_cast<size_t>(got));
        return true;
    }
}

bool HostProcess::readLine(std::string* line, int boundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        // Buffered lines come before the check of ended_, so lines that arrived with the last
        // chunk are still delivered. A last piece without a newline is never returned.
        if (takeBufferedLine(line)) {
            return true;
        }
        if (ended_) {
            return false;
        }
        // The time left is worked out anew each round against one deadline, so a host that sends
        // pieces of a line cannot stretch the bound.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            lines_.push_back("<" + name_ + ": no line within " + std::to_string(boundMs) + " ms>");
            return false;
        }
        pollfd entry{output_, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left));
        if (ready > 0) {
            readChunk();
        }
    }
}

bool HostProcess::expectWaits(const std::vector<std::pair<HostProcess*, int>>& hosts, int boundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    std::vector<bool> done(hosts.size(), false);
    for (;;) {
        std::vector<pollfd> entries;
        std::vector<size_t> which;
        for (size_t i = 0; i < hosts.size(); ++i) {
            HostProcess& host = *hosts[i].first;
            const std::string target = "step=" + std::to_string(hosts[i].second) + " wait";
            std::string line;
            // Buffers are emptied before polling, since poll knows nothing of lines already in
            // pending_. Reading stops at the target, which leaves later lines for the test's next
            // call.
            while (!done[i] && host.takeBufferedLine(&line)) {
                if (line == target) {
                    done[i] = true;
                } else if (startsWithWords(line, "host result=fail") ||
                           line.find(" result=fail") != std::string::npos) {
                    return false;
                }
            }
            if (done[i]) {
                continue;
            }
            if (host.ended_) {
                return false;
            }
            entries.push_back(pollfd{host.output_, POLLIN, 0});
            // Finished hosts are not polled, so positions in entries and hosts differ: with host 0
            // done, entries[0] belongs to hosts[1] and which[0] is 1.
            which.push_back(i);
        }
        if (entries.empty()) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            for (size_t i : which) {
                hosts[i].first->lines_.push_back("<" + hosts[i].first->name_ + ": no wait within " +
                                                 std::to_string(boundMs) + " ms>");
            }
            return false;
        }
        if (poll(entries.data(), entries.size(), static_cast<int>(left)) > 0) {
            for (size_t k = 0; k < entries.size(); ++k) {
                // Any event counts, not just POLLIN: a hang-up must also lead to a read, which
                // then sets ended_.
                if (entries[k].revents != 0) {
                    hosts[which[k]].first->readChunk();
                }
            }
        }
    }
}

bool HostProcess::expectLine(const std::string& prefix, std::string* line, int boundMs) {
    std::string text;
    // boundMs applies to each line afresh, so a host that keeps printing can hold this longer in
    // total.
    while (readLine(&text, boundMs)) {
        if (startsWithWords(text, prefix)) {
            if (line != nullptr) {
                *line = text;
            }
            return true;
        }
        if (startsWithWords(text, "host result=fail")) {
            return false;
        }
    }
    return false;
}

bool HostProcess::expectStepOk(int step, std::string* line, int boundMs) {
    std::string text;
    if (!expectLine("step=" + std::to_string(step), &text, boundMs)) {
        return false;
    }
    if (line != nullptr) {
        *line = text;
    }
    return text.find(" result=ok") != std::string::npos;
}

bool HostProcess::expectWait(int step, int boundMs) {
    std::string text;
    // The prefix match also accepts a longer line such as "step=4 wait result=fail"; the
    // comparison then turns that into false.
    return expectLine("step=" + std::to_string(step) + " wait", &text, boundMs) &&
           text == "step=" + std::to_string(step) + " wait";
}

void HostProcess::sendLine(const std::string& line) {
    const std::string text = line + "\n";
    if (input_ >= 0) {
        // A host that has ended gives EPIPE; the test sees it in the output.
        signal(SIGPIPE, SIG_IGN);
        const ssize_t ignored = write(input_, text.data(), text.size());
        (void)ignored;
    }
}

int HostProcess::finish(int boundMs) {
    if (pid_ <= 0) {
        return -1;
    }
    std::string line;
    // The output is drained before waitpid, because a host blocked on a full pipe would never
    // exit. The loop also stops on a time-out, and then ended_ is still false.
    while (readLine(&line, boundMs)) {
    }
    if (!ended_) {
        kill();
        return -1;
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void HostProcess::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        lines_.push_back("<" + name_ + " killed>");
        // Once the child is reaped its id may be reused, so clearing pid_ keeps a later kill, such
        // as the destructor's, from hitting another process.
        pid_ = -1;
    }
}

std::string HostProcess::transcript() const {
    std::string text = "--- " + name_ + " ---\n";
    for (const std::string& line : lines_) {
        text += line + "\n";
    }
    return text;
}

}  // namespace zv::e2e
