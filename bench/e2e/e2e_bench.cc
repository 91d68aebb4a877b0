// e2e_bench: zvcat-style traffic end to end, beside a plain AF_UNIX stream
// carrying the same data between two processes in the same run.
//
//   e2e_bench [megabytes=N] [rounds=N] [verbose=1]
//
// verbose=1 prints every run, not only the best of each kind.
//
// For each kind of data (random bytes that do not compress, text that
// does), a file is sent from one process to another:
//   - zvcat: `zvcat --listen` and `zvcat --node --to` (with --compress for
//     the text), the input from the file, the output to /dev/null;
//   - unix: a writer process reading the file into an AF_UNIX stream socket
//     in 65529-byte writes (zvcat's payload size) and a reader process
//     writing what arrives to /dev/null.
// Printed: throughput, the CPU time of both processes per MB, and the
// ratio of zvcat to the plain stream; for --compress, how many data packets
// zvcat marked for compression, and its time against zvcat raw on the same
// text. The best of the rounds is shown.
//
// zvcat raw and --compress on the text run in pairs, one pair per round,
// the order swapped from one round to the next: a run that comes second
// finds the machine warmed by the one before it (free placement), and the
// load of a shared machine drifts, so neither kind is always measured first
// or all in one stretch. Beside the best of each, the median of the rounds'
// own ratios (--compress over raw of the same pair) and their range.
//
// Then the text once more over a slow link: every datagram of the calling
// side delayed by 1 ms (WZVIPC_FAULTS=delay=1-1), so that one round trip
// per send window, not the tool, bounds the transfer. zvcat raw,
// --compress and --compress-always; the throughput is zvcat's own (its
// summary: from the partner's hello to the end), because the close of the
// answering side then waits for an answer that the delayed sender, having
// exited, never sends (both sides run with WZVIPC_TIMEOUT_MS=300 so that
// this wait is short). What it shows: --compress still compresses when the
// link is what holds the transfer back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double seconds = 0;
    double cpuSeconds = 0;  // user + system of both processes
    bool ok = false;
    // From the caller's standard error (a zvcat that prints them): data
    // packets marked for compression and plain, -1 when not printed; the
    // transfer time of its summary line, 0 when not printed.
    long long marked = -1;
    long long plain = -1;
    double toolSeconds = 0;
};

std::string toolPath(const char* name) {
    const char* dir = std::getenv("ZV_TEST_BIN_DIR");
    if (dir != nullptr && *dir != '\0') {
        return std::string(dir) + "/" + name;
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, length > 0 ? static_cast<size_t>(length) : 0);
    path = path.substr(0, path.rfind('/'));
    return path + "/../bin/" + name;
}

bool writeFile(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

std::string randomBytes(size_t size) {
    std::mt19937_64 generator(1);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(generator());
    }
    return bytes;
}

std::string text(size_t size) {
    static const char* const kWords[] = {"console", "takeover", "workstation", "manager",
                                         "packet",  "window",   "transport",   "session"};
    std::mt19937_64 generator(2);
    std::string out;
    while (out.size() < size) {
        out += kWords[generator() % 8];
        out += generator() % 9 == 0 ? '\n' : ' ';
    }
    out.resize(size);
    return out;
}

double cpuOf(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Starts argv with stdin from inputPath, stdout to /dev/null and, when
// errorPipe is given, stderr into its write end.
pid_t spawn(const std::vector<std::string>& words, const std::string& inputPath, int errorFd,
            const std::vector<std::string>& environment) {
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    const int in = open(inputPath.c_str(), O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(out, 1);
    if (errorFd >= 0) {
        dup2(errorFd, 2);
    }
    for (const std::string& entry : environment) {
        putenv(const_cast<char*>(entry.c_str()));
    }
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

bool waitForLine(int fd, const char* text) {
    std::string seen;
    char buffer[512];
    while (seen.find(text) == std::string::npos) {
        pollfd want{fd, POLLIN, 0};
        if (poll(&want, 1, 30000) <= 0) {
            return false;
        }
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        seen.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

// The counts and the time a zvcat caller printed (-v, --progress).
void readCallerSummary(const std::string& text, Run* run) {
    const char* const marks = "data packets marked for compression: ";
    const size_t at = text.find(marks);
    if (at != std::string::npos) {
        std::sscanf(text.c_str() + at + std::strlen(marks), "%lld, plain: %lld", &run->marked,
                    &run->plain);
    }
    const size_t in = text.rfind(" bytes in ");
    if (in != std::string::npos) {
        run->toolSeconds = std::atof(text.c_str() + in + 10);
    }
}

bool zvcatHasOption(const char* option) {
    int out[2];
    if (pipe(out) != 0) {
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        const std::string zvcat = toolPath("zvcat");
        execl(zvcat.c_str(), zvcat.c_str(), "--help", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    const std::string help = readAll(out[0]);
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return help.find(option) != std::string::npos;
}

struct ZvcatWay {
    std::vector<std::string> options;            // of the caller
    std::vector<std::string> callerEnvironment;  // added for the caller only
    std::vector<std::string> bothEnvironment;    // added for both
};

Run runZvcat(const std::string& inputPath, const ZvcatWay& way, int round) {
    std::vector<std::string> environment = {"WZVIPC_FEATURES=0"};
    environment.insert(environment.end(), way.bothEnvironment.begin(), way.bothEnvironment.end());
    std::vector<std::string> callerEnvironment = environment;
    callerEnvironment.insert(callerEnvironment.end(), way.callerEnvironment.begin(),
                             way.callerEnvironment.end());
    const std::string zvcat = toolPath("zvcat");
    const std::string listenerNode =
        "bench-listen-" + std::to_string(getpid()) + "-" + std::to_string(round);
    int errors[2];
    if (pipe(errors) != 0) {
        return {};
    }
    const pid_t listener =
        spawn({zvcat, "--listen", listenerNode}, "/dev/null", errors[1], environment);
    close(errors[1]);
    if (!waitForLine(errors[0], "listening as")) {
        kill(listener, SIGKILL);
        waitpid(listener, nullptr, 0);
        close(errors[0]);
        return {};
    }
    std::vector<std::string> words = {
        zvcat, "--node", listenerNode + "-call", "--to", listenerNode, "-v", "--progress"};
    words.insert(words.end(), way.options.begin(), way.options.end());
    int callerErrors[2];
    if (pipe(callerErrors) != 0) {
        kill(listener, SIGKILL);
        waitpid(listener, nullptr, 0);
        close(errors[0]);
        return {};
    }
    const auto start = Clock::now();
    const pid_t caller = spawn(words, inputPath, callerErrors[1], callerEnvironment);
    close(callerErrors[1]);
    Run run;
    run.ok = true;
    // The caller's few lines fit the pipe; they are read once it has ended.
    for (const pid_t pid : {caller, listener}) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        run.cpuSeconds += cpuOf(usage);
        run.ok = run.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    readCallerSummary(readAll(callerErrors[0]), &run);
    close(callerErrors[0]);
    close(errors[0]);
    return run;
}

Run runUnixStream(const std::string& inputPath) {
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        return {};
    }
    const auto start = Clock::now();
    const pid_t reader = fork();
    if (reader == 0) {
        close(sockets[0]);
        const int out = open("/dev/null", O_WRONLY);
        std::vector<char> buffer(65529);
        ssize_t got = 0;
        while ((got = read(sockets[1], buffer.data(), buffer.size())) > 0) {
            if (write(out, buffer.data(), static_cast<size_t>(got)) != got) {
                _exit(1);
            }
        }
        _exit(got == 0 ? 0 : 1);
    }
    const pid_t writer = fork();
    if (writer == 0) {
        close(sockets[1]);
        const int in = open(inputPath.c_str(), O_RDONLY);
        std::vector<char> buffer(65529);
        ssize_t got = 0;
        while ((got = read(in, buffer.data(), buffer.size())) > 0) {
            for (ssize_t at = 0; at < got;) {
                const ssize_t written =
                    write(sockets[0], buffer.data() + at, static_cast<size_t>(got - at));
                if (written <= 0) {
                    _exit(1);
                }
                at += written;
            }
        }
        _exit(got == 0 ? 0 : 1);
    }
    close(sockets[0]);
    close(sockets[1]);
    Run run;
    run.ok = true;
    for (const pid_t pid : {writer, reader}) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        run.cpuSeconds += cpuOf(usage);
        run.ok = run.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Run best(const std::vector<Run>& runs) {
    Run best;
    for (const Run& run : runs) {
        if (run.ok && (!best.ok || run.seconds < best.seconds)) {
            best = run;
        }
    }
    return best;
}

void printRow(const char* data, const char* path, double megabytes, const Run& run) {
    if (!run.ok) {
        std::printf("%-8s %-16s failed\n", data, path);
        return;
    }
    std::printf("%-8s %-16s %8.1f MB %8.3f s %9.1f MB/s %9.2f ms CPU/MB\n", data, path, megabytes,
                run.seconds, megabytes / run.seconds, 1000 * run.cpuSeconds / megabytes);
}

void printRun(const char* data, const char* path, int round, double megabytes, const Run& run) {
    char label[32];
    std::snprintf(label, sizeof label, "round %d", round + 1);
    if (!run.ok) {
        std::printf("  %-8s %-16s %-8s failed\n", data, path, label);
        return;
    }
    std::printf("  %-8s %-16s %-8s %8.3f s %9.1f MB/s %9.2f ms CPU/MB", data, path, label,
                run.seconds, megabytes / run.seconds, 1000 * run.cpuSeconds / megabytes);
    if (run.marked >= 0) {
        std::printf(", %lld marked", run.marked);
    }
    std::printf("\n");
}

void printRatio(const Run& zvcat, const Run& unix) {
    if (zvcat.ok && unix.ok) {
        std::printf("%-8s %-16s time x%.2f, CPU x%.2f of the plain stream\n", "", "ratio",
                    zvcat.seconds / unix.seconds, zvcat.cpuSeconds / unix.cpuSeconds);
    }
}

void printMarking(const Run& run) {
    if (run.ok && run.marked >= 0) {
        std::printf("%-8s %-16s %lld of %lld data packets marked for compression\n", "", "marking",
                    run.marked, run.marked + run.plain);
    }
}

}  // namespace

int main(int argc, char** argv) {
    size_t megabytes = 64;
    int rounds = 5;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("megabytes=", 0) == 0) {
            megabytes = std::strtoul(word.c_str() + 10, nullptr, 10);
        } else if (word.rfind("rounds=", 0) == 0) {
            rounds = std::atoi(word.c_str() + 7);
        } else if (word == "verbose=1") {
            verbose = true;
        } else {
            std::fprintf(stderr, "usage: e2e_bench [megabytes=N] [rounds=N] [verbose=1]\n");
            return 2;
        }
    }
    if (megabytes == 0 || rounds <= 0) {
        std::fprintf(stderr, "e2e_bench: megabytes and rounds must be positive\n");
        return 2;
    }
    char scratch[] = "/tmp/zve2ebench.XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        std::perror("e2e_bench: mkdtemp");
        return 1;
    }
    const std::string rawPath = std::string(scratch) + "/raw";
    const std::string textPath = std::string(scratch) + "/text";
    const size_t size = megabytes * 1000 * 1000;
    if (!writeFile(rawPath, randomBytes(size)) || !writeFile(textPath, text(size))) {
        std::fprintf(stderr, "e2e_bench: cannot write the data files\n");
        return 1;
    }
    std::printf("e2e_bench: %zu MB per run, best of %d rounds, consent off\n", megabytes, rounds);
    const double mb = static_cast<double>(size) / 1e6;
    int failures = 0;
    {
        // Random bytes: zvcat raw beside the plain stream.
        std::vector<Run> zvcatRuns;
        std::vector<Run> unixRuns;
        for (int round = 0; round < rounds; ++round) {
            zvcatRuns.push_back(runZvcat(rawPath, ZvcatWay{}, round));
            unixRuns.push_back(runUnixStream(rawPath));
            if (verbose) {
                printRun("raw", "zvcat", round, mb, zvcatRuns.back());
                printRun("raw", "AF_UNIX stream", round, mb, unixRuns.back());
            }
        }
        const Run zvcat = best(zvcatRuns);
        const Run unix = best(unixRuns);
        printRow("raw", "zvcat", mb, zvcat);
        printRow("raw", "AF_UNIX stream", mb, unix);
        printRatio(zvcat, unix);
        failures += zvcat.ok && unix.ok ? 0 : 1;
    }
    {
        // Text: zvcat raw and --compress in pairs, the order swapped every
        // round (see the top of the file), and the plain stream after each
        // pair.
        std::vector<Run> rawRuns;
        std::vector<Run> compressRuns;
        std::vector<Run> unixRuns;
        ZvcatWay compress;
        compress.options = {"--compress"};
        for (int round = 0; round < rounds; ++round) {
            const int first = 100 + 2 * round;  // node names of their own
            if (round % 2 == 0) {
                rawRuns.push_back(runZvcat(textPath, ZvcatWay{}, first));
                compressRuns.push_back(runZvcat(textPath, compress, first + 1));
            } else {
                compressRuns.push_back(runZvcat(textPath, compress, first));
                rawRuns.push_back(runZvcat(textPath, ZvcatWay{}, first + 1));
            }
            unixRuns.push_back(runUnixStream(textPath));
            if (verbose) {
                printRun("text", "zvcat", round, mb, rawRuns.back());
                printRun("text", "zvcat --compress", round, mb, compressRuns.back());
                printRun("text", "AF_UNIX stream", round, mb, unixRuns.back());
            }
        }
        const Run raw = best(rawRuns);
        const Run compressed = best(compressRuns);
        const Run unix = best(unixRuns);
        printRow("text", "zvcat", mb, raw);
        printRow("text", "AF_UNIX stream", mb, unix);
        printRatio(raw, unix);
        printRow("text", "zvcat --compress", mb, compressed);
        printRatio(compressed, unix);
        printMarking(compressed);
        if (compressed.ok && raw.ok) {
            std::printf(
                "%-8s %-16s time x%.2f, CPU x%.2f of zvcat raw on the same text (best "
                "of each)\n",
                "", "--compress", compressed.seconds / raw.seconds,
                compressed.cpuSeconds / raw.cpuSeconds);
        }
        std::vector<double> timeRatios;
        std::vector<double> cpuRatios;
        for (int round = 0; round < rounds; ++round) {
            const Run& a = compressRuns[static_cast<size_t>(round)];
            const Run& b = rawRuns[static_cast<size_t>(round)];
            if (a.ok && b.ok) {
                timeRatios.push_back(a.seconds / b.seconds);
                cpuRatios.push_back(a.cpuSeconds / b.cpuSeconds);
            }
        }
        if (!timeRatios.empty()) {
            std::printf(
                "%-8s %-16s time x%.2f (x%.2f-%.2f), CPU x%.2f (x%.2f-%.2f) of zvcat raw: "
                "median (range) of %zu pairs\n",
                "", "--compress", median(timeRatios),
                *std::min_element(timeRatios.begin(), timeRatios.end()),
                *std::max_element(timeRatios.begin(), timeRatios.end()), median(cpuRatios),
                *std::min_element(cpuRatios.begin(), cpuRatios.end()),
                *std::max_element(cpuRatios.begin(), cpuRatios.end()), timeRatios.size());
        }
        failures += raw.ok && compressed.ok && unix.ok ? 0 : 1;
    }

    // The same text over a slow link (see the top of the file).
    const size_t slowMegabytes = std::min<size_t>(megabytes, 16);
    const std::string slowPath = std::string(scratch) + "/slow";
    if (!writeFile(slowPath, text(slowMegabytes * 1000 * 1000))) {
        std::fprintf(stderr, "e2e_bench: cannot write the data files\n");
        return 1;
    }
    std::printf(
        "text over a link that delays the calling side's datagrams by 1 ms, %zu MB, "
        "zvcat's own transfer time:\n",
        slowMegabytes);
    struct SlowCase {
        const char* path;
        std::vector<std::string> options;
    };
    std::vector<SlowCase> slowCases = {{"zvcat", {}}, {"zvcat --compress", {"--compress"}}};
    if (zvcatHasOption("--compress-always")) {
        slowCases.push_back({"--compress-always", {"--compress-always"}});
    }
    for (const SlowCase& c : slowCases) {
        ZvcatWay way;
        way.options = c.options;
        way.callerEnvironment = {"WZVIPC_FAULTS=delay=1-1"};
        way.bothEnvironment = {"WZVIPC_TIMEOUT_MS=300"};
        Run run;
        for (int round = 0; round < std::min(rounds, 2); ++round) {
            const Run one = runZvcat(slowPath, way, 1000 + round);
            if (one.ok && one.toolSeconds > 0 && (!run.ok || one.toolSeconds < run.toolSeconds)) {
                run = one;
            }
        }
        if (!run.ok) {
            std::printf("%-8s %-18s failed\n", "slow", c.path);
            ++failures;
            continue;
        }
        std::printf("%-8s %-18s %8.1f MB %8.3f s %9.1f MB/s\n", "slow", c.path,
                    static_cast<double>(slowMegabytes), run.toolSeconds,
                    static_cast<double>(slowMegabytes) / run.toolSeconds);
        printMarking(run);
    }
    unlink(slowPath.c_str());
    unlink(rawPath.c_str());
    unlink(textPath.c_str());
    rmdir(scratch);
    return failures == 0 ? 0 : 1;
}
