// soak_bench: pairs of zvcat processes sending random bytes both ways at once
// through a messaging library that drops, duplicates and reorders buffers,
// and pairs whose listener is killed (SIGKILL) or stopped (SIGSTOP, longer
// than the resend budget, then SIGCONT) in the middle. It checks the
// transport's promise for every run:
//
//   - every byte that arrived is the byte sent at that place (each output is
//     a prefix of its input: never altered, never reordered);
//   - every living end ends either with its output whole and TRANSP_OK, or
//     with a failure status (TRANSP_ERROR_..., and a non-zero exit), within
//     the bound below: no end hangs, none reports success with bytes missing.
//
//   soak_bench [total=N] [runs=N] [parallel=N] [packets=N] [kills=N]
//              [stops=N] [seed=N] [timeout=MS] [faults=TEXT]
//
// Fault runs are started until the packets delivered reach `total` each way
// (default 1,000,000), and at least `runs` of them (default 16). packets:
// packets each way per run (default 20,000; a run ends when they are through
// or on a failure status); kills, stops: runs of those kinds (default 2
// each); parallel: runs at once (default 20; the ends mostly wait); seed: the
// first seed (default: drawn, printed); timeout: WZVIPC_TIMEOUT_MS of both
// ends (default 1500, above the 1000 ms reorder hold); faults: WZVIPC_FAULTS
// without the seed (default drop=0.05,dup=0.05,reorder=0.05). Each end gets a
// seed of its own. Packets are zvcat DATA packets of 63 bytes (--packet 64),
// read from a file, so each read fills one.
//
// Bound: a run may last its packets at 20 per second each way (the slowest
// rate seen under these faults is about 50), plus 45 s (the keep-alive period
// after which a receiving end notices a lost partner) plus the resends
// (4 x timeout), plus 30 s. After a kill or SIGCONT the survivor must end
// within 45 s + 4 x timeout + 30 s.
//
// Printed: one line per run, then the totals: runs, packets each way, faults
// injected (from WZVIPC_COUNTERS_FILE, written by every end that exits
// normally), and the ends by status. Exit 0 when every run kept the promise.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPayload = 63;  // data bytes of one --packet 64 DATA packet
constexpr double kSlowestPacketsPerSecond = 20;
constexpr int kKeepAliveSeconds = 45;
constexpr int kResendsPlusOne = 4;
constexpr int kMarginSeconds = 30;

enum class Kind { kFaults, kKill, kStop };

struct Settings {
    uint64_t total = 1000000;
    size_t runs = 16;
    size_t parallel = 20;
    size_t packets = 20000;
    size_t kills = 2;
    size_t stops = 2;
    uint64_t seed = 0;
    unsigned timeoutMs = 1500;
    std::string faults = "drop=0.05,dup=0.05,reorder=0.05";
    std::string directory;
};

struct End {
    int exitCode = -1;      // -1: killed by a signal
    std::string status;     // "TRANSP_OK", "TRANSP_ERROR_...", "killed", "other"
    bool prefix = false;    // its output is a prefix of the partner's input
    bool whole = false;     // ... and all of it
    size_t received = 0;    // bytes
    double endedAfter = 0;  // seconds after the kill or SIGCONT (0 without)
};

struct Result {
    size_t index = 0;
    Kind kind = Kind::kFaults;
    uint64_t seed = 0;
    End listener;
    End caller;
    double seconds = 0;
    bool timedOut = false;
    bool ok = false;
    std::string why;
};

std::string toolPath(const char* name) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, length > 0 ? static_cast<size_t>(length) : 0);
    path = path.substr(0, path.rfind('/'));
    return path + "/../bin/" + name;
}

bool writeRandomFile(const std::string& path, size_t size, uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t word = generator();
        std::memcpy(&bytes[i], &word, size - i < 8 ? size - i : 8);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t spawn(const std::vector<std::string>& words, const std::string& in, const std::string& out,
            const std::string& err, const std::vector<std::string>& environment) {
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // A group of its own, whose parent (this bench) stays in another group
    // of the session: the group never becomes orphaned while a tool is
    // stopped, so the kernel never hangs it up (SIGHUP) when its partner
    // exits, whatever group the bench itself was started in.
    setpgid(0, 0);
    const int inFd = open(in.c_str(), O_RDONLY);
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(inFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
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

// The status the tool printed last ("connection ended: X ..."), else "".
std::string endStatus(const std::string& errors) {
    const std::string marker = "connection ended: ";
    const size_t at = errors.rfind(marker);
    if (at == std::string::npos) {
        return "";
    }
    size_t end = at + marker.size();
    while (end < errors.size() && errors[end] != ' ' && errors[end] != '\n' && errors[end] != '(') {
        ++end;
    }
    return errors.substr(at + marker.size(), end - at - marker.size());
}

off_t fileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

Result runOne(const Settings& settings, size_t index, Kind kind, uint64_t seed) {
    Result result;
    result.index = index;
    result.kind = kind;
    result.seed = seed;
    const std::string dir = settings.directory + "/run" + std::to_string(index);
    mkdir(dir.c_str(), 0700);
    const size_t bytes = settings.packets * kPayload;
    const std::string inL = dir + "/listener.in", inC = dir + "/caller.in";
    const std::string outL = dir + "/listener.out", outC = dir + "/caller.out";
    const std::string errL = dir + "/listener.err", errC = dir + "/caller.err";
    const std::string counters = dir + "/counters";
    if (!writeRandomFile(inL, bytes, seed * 2 + 1) || !writeRandomFile(inC, bytes, seed * 2 + 2)) {
        result.why = "cannot write the inputs";
        return result;
    }
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(index);
    const std::string listenerNode = "soak-listen-" + tag;
    // The build's own zvcat, which loads the build's libraries: a copy
    // elsewhere would load a second messaging library beside the first.
    // Do not rebuild while a soak runs.
    const std::string zvcat = toolPath("zvcat");
    auto environment = [&](uint64_t endSeed) {
        return std::vector<std::string>{
            "WZVIPC_FEATURES=0",
            "WZVIPC_TIMEOUT_MS=" + std::to_string(settings.timeoutMs),
            "WZVIPC_FAULTS=" + settings.faults + ",seed=" + std::to_string(endSeed),
            "WZVIPC_COUNTERS_FILE=" + counters,
        };
    };
    const auto start = Clock::now();
    const pid_t listener = spawn({zvcat, "--listen", listenerNode, "--packet", "64"}, inL, outL,
                                 errL, environment(seed * 2 + 1));
    // The listener says it listens on standard error (a file): look for it.
    while (readFile(errL).find("listening as") == std::string::npos) {
        int status = 0;
        if (waitpid(listener, &status, WNOHANG) == listener ||
            Clock::now() - start > std::chrono::seconds(30)) {
            kill(listener, SIGKILL);
            waitpid(listener, nullptr, 0);
            result.why = "the listener did not start";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const pid_t caller =
        spawn({zvcat, "--node", "soak-call-" + tag, "--to", listenerNode, "--packet", "64"}, inC,
              outC, errC, environment(seed * 2 + 2));
    const double transferBound = static_cast<double>(settings.packets) / kSlowestPacketsPerSecond;
    const double endBound =
        kKeepAliveSeconds + kResendsPlusOne * settings.timeoutMs / 1000.0 + kMarginSeconds;
    double runBound = transferBound + endBound;
    bool listenerDone = false, callerDone = false;
    int listenerStatus = 0, callerStatus = 0;
    bool struck = kind == Kind::kFaults;
    Clock::time_point struckAt{};
    double listenerEnded = 0, callerEnded = 0;
    const off_t strikeAfter = static_cast<off_t>(bytes / 3);
    while (!(listenerDone && callerDone)) {
        const Clock::time_point now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        if (!listenerDone && waitpid(listener, &listenerStatus, WNOHANG) == listener) {
            listenerDone = true;
            listenerEnded = elapsed;
        }
        if (!callerDone && waitpid(caller, &callerStatus, WNOHANG) == caller) {
            callerDone = true;
            callerEnded = elapsed;
        }
        if (!struck && (fileSize(outL) >= strikeAfter || fileSize(outC) >= strikeAfter ||
                        listenerDone || callerDone)) {
            struck = true;
            if (!listenerDone) {
                if (kind == Kind::kKill) {
                    kill(listener, SIGKILL);
                } else {
                    // Longer than the resend budget, then on again.
                    kill(listener, SIGSTOP);
                    std::this_thread::sleep_for(
                        std::chrono::milliseconds(2 * kResendsPlusOne * settings.timeoutMs));
                    kill(listener, SIGCONT);
                }
            }
            struckAt = Clock::now();
            runBound = std::chrono::duration<double>(struckAt - start).count() + endBound;
        }
        if (elapsed > runBound) {
            result.timedOut = true;
            if (!listenerDone) {
                kill(listener, SIGKILL);
            }
            if (!callerDone) {
                kill(caller, SIGKILL);
            }
            waitpid(listener, listenerDone ? nullptr : &listenerStatus, 0);
            waitpid(caller, callerDone ? nullptr : &callerStatus, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double struckSeconds =
        kind == Kind::kFaults ? 0 : std::chrono::duration<double>(struckAt - start).count();

    auto judge = [&](End* end, int status, const std::string& err, const std::string& out,
                     const std::string& partnerIn, double endedAt) {
        end->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const std::string text = readFile(err);
        end->status = WIFSIGNALED(status) ? "killed" : endStatus(text);
        if (end->status.empty()) {
            end->status = end->exitCode == 0 ? "TRANSP_OK" : "other";
        }
        const std::string got = readFile(out);
        const std::string sent = readFile(partnerIn);
        end->received = got.size();
        end->prefix = got.size() <= sent.size() && sent.compare(0, got.size(), got) == 0;
        end->whole = end->prefix && got.size() == sent.size();
        end->endedAfter =
            struckSeconds > 0 && endedAt > struckSeconds ? endedAt - struckSeconds : 0;
    };
    judge(&result.listener, listenerStatus, errL, outL, inC, listenerEnded);
    judge(&result.caller, callerStatus, errC, outC, inL, callerEnded);

    auto endOk = [&](const End& end, const char* who) {
        if (!end.prefix) {
            result.why += std::string(who) + ": altered or reordered bytes; ";
            return false;
        }
        if (end.status == "killed") {
            return kind == Kind::kKill && &end == &result.listener;
        }
        const bool success = end.exitCode == 0 && end.status == "TRANSP_OK" && end.whole;
        const bool failure = end.status.rfind("TRANSP_ERROR_", 0) == 0 && end.exitCode != 0;
        if (!success && !failure) {
            result.why += std::string(who) + ": neither whole nor a failure status (" + end.status +
                          ", exit " + std::to_string(end.exitCode) + "); ";
            return false;
        }
        return true;
    };
    const bool listenerOk = endOk(result.listener, "listener");
    const bool callerOk = endOk(result.caller, "caller");
    if (result.timedOut) {
        result.why += "an end was still running past the bound; ";
    }
    result.ok = listenerOk && callerOk && !result.timedOut;
    return result;
}

const char* kindName(Kind kind) {
    return kind == Kind::kFaults ? "faults" : kind == Kind::kKill ? "kill" : "stop";
}

struct FaultTotals {
    uint64_t dropped = 0, duplicated = 0, reordered = 0, delayed = 0, ends = 0;
};

void addFaults(const std::string& path, FaultTotals* totals) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto value = [&](const char* key) -> uint64_t {
            const std::string k = std::string(" ") + key + "=";
            const size_t at = line.find(k);
            return at == std::string::npos
                       ? 0
                       : std::strtoull(line.c_str() + at + k.size(), nullptr, 10);
        };
        totals->dropped += value("faultDropped");
        totals->duplicated += value("faultDuplicated");
        totals->reordered += value("faultReordered");
        totals->delayed += value("faultDelayed");
        ++totals->ends;
    }
}

bool parseArgument(const char* text, Settings* settings) {
    const char* equals = std::strchr(text, '=');
    if (equals == nullptr) {
        return false;
    }
    const std::string key(text, static_cast<size_t>(equals - text));
    const char* value = equals + 1;
    const unsigned long long number = std::strtoull(value, nullptr, 10);
    if (key == "total")
        settings->total = number;
    else if (key == "runs")
        settings->runs = number;
    else if (key == "parallel")
        settings->parallel = number > 0 ? number : 1;
    else if (key == "packets")
        settings->packets = number > 0 ? number : 1;
    else if (key == "kills")
        settings->kills = number;
    else if (key == "stops")
        settings->stops = number;
    else if (key == "seed")
        settings->seed = number;
    else if (key == "timeout")
        settings->timeoutMs = static_cast<unsigned>(number);
    else if (key == "faults")
        settings->faults = value;
    else
        return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        if (!parseArgument(argv[i], &settings)) {
            std::fprintf(stderr,
                         "usage: soak_bench [runs=N] [parallel=N] [packets=N] [kills=N] "
                         "[stops=N] [seed=N] [timeout=MS] [faults=TEXT]\n");
            return 2;
        }
    }
    if (settings.seed == 0) {
        std::random_device device;
        settings.seed = (uint64_t{device()} << 32 | device()) & 0xffffffffffffull;
    }
    char pattern[] = "/tmp/soak-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    settings.directory = pattern;
    std::printf("soak: seed %" PRIu64 ", fault runs until %" PRIu64
                " packets each way (at least "
                "%zu runs) + %zu kills + %zu stops, up to %zu packets of %zu bytes each way per "
                "run, faults %s, time-out %u ms, %zu at once, in %s\n",
                settings.seed, settings.total, settings.runs, settings.kills, settings.stops,
                settings.packets, kPayload, settings.faults.c_str(), settings.timeoutMs,
                settings.parallel, settings.directory.c_str());
    std::fflush(stdout);

    // Strike runs first (they end soonest), then fault runs for as long as
    // the packets of finished runs and the likely yield of running ones stay
    // below the total.
    std::vector<Kind> strikes;
    strikes.insert(strikes.end(), settings.kills, Kind::kKill);
    strikes.insert(strikes.end(), settings.stops, Kind::kStop);
    std::vector<Result> results;
    std::mutex lock;
    size_t started = 0;
    size_t faultRunsStarted = 0;
    size_t faultRunsRunning = 0;
    size_t faultRunsDone = 0;
    uint64_t toListeners = 0;
    uint64_t toCallers = 0;
    auto nextKind = [&](Kind* kind) {
        if (started < strikes.size()) {
            *kind = strikes[started];
            return true;
        }
        const uint64_t delivered = toListeners < toCallers ? toListeners : toCallers;
        const uint64_t perRun = faultRunsDone > 0 ? delivered / faultRunsDone : settings.packets;
        if (faultRunsStarted < settings.runs ||
            delivered + faultRunsRunning * (perRun > 0 ? perRun : 1) < settings.total) {
            *kind = Kind::kFaults;
            return true;
        }
        return false;
    };
    std::vector<std::thread> workers;
    for (size_t w = 0; w < settings.parallel; ++w) {
        workers.emplace_back([&] {
            for (;;) {
                size_t index;
                Kind kind;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    if (!nextKind(&kind)) {
                        return;
                    }
                    index = started++;
                    if (kind == Kind::kFaults) {
                        ++faultRunsStarted;
                        ++faultRunsRunning;
                    }
                }
                Result r = runOne(settings, index, kind, settings.seed + index * 1000);
                std::lock_guard<std::mutex> hold(lock);
                if (kind == Kind::kFaults) {
                    --faultRunsRunning;
                    ++faultRunsDone;
                    toListeners += r.listener.received / kPayload;
                    toCallers += r.caller.received / kPayload;
                }
                std::printf("run %3zu %-6s seed %" PRIu64
                            ": %7.1f s, listener %s %zu B%s, "
                            "caller %s %zu B%s%s%s\n",
                            r.index, kindName(r.kind), r.seed, r.seconds, r.listener.status.c_str(),
                            r.listener.received, r.listener.endedAfter > 0 ? " (after strike)" : "",
                            r.caller.status.c_str(), r.caller.received,
                            r.caller.endedAfter > 0
                                ? (" (" + std::to_string(r.caller.endedAfter).substr(0, 5) +
                                   " s after strike)")
                                      .c_str()
                                : "",
                            r.ok ? "" : "  FAILED: ", r.ok ? "" : r.why.c_str());
                std::fflush(stdout);
                results.push_back(std::move(r));
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }

    FaultTotals faults;
    std::map<std::string, size_t> byStatus;
    size_t failedRuns = 0;
    uint64_t packetsL = 0, packetsC = 0;
    for (const Result& r : results) {
        addFaults(settings.directory + "/run" + std::to_string(r.index) + "/counters", &faults);
        ++byStatus[std::string(kindName(r.kind)) + " listener " + r.listener.status];
        ++byStatus[std::string(kindName(r.kind)) + " caller " + r.caller.status];
        failedRuns += r.ok ? 0 : 1;
        packetsL += r.listener.received / kPayload;
        packetsC += r.caller.received / kPayload;
    }
    std::printf("totals: %zu runs, %zu failed the check; packets delivered: %" PRIu64
                " to listeners, %" PRIu64 " to callers\n",
                results.size(), failedRuns, packetsL, packetsC);
    std::printf("faults injected (%" PRIu64 " ends reporting): dropped %" PRIu64
                ", duplicated %" PRIu64 ", reordered %" PRIu64 ", delayed %" PRIu64 "\n",
                faults.ends, faults.dropped, faults.duplicated, faults.reordered, faults.delayed);
    for (const auto& [what, count] : byStatus) {
        std::printf("ends: %-40s %zu\n", what.c_str(), count);
    }
    if (failedRuns != 0) {
        std::printf("soak FAILED; seed %" PRIu64 " (rerun with seed=%" PRIu64 "), files in %s\n",
                    settings.seed, settings.seed, settings.directory.c_str());
        return 1;
    }
    // Passed: the inputs and outputs are not needed any more.
    const std::string remove = "rm -rf -- '" + settings.directory + "'";
    if (std::system(remove.c_str()) != 0) {
        std::printf("could not remove %s\n", settings.directory.c_str());
    }
    return 0;
}
