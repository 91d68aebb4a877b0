// flood_bench: a zvcat transfer alone, and while another user floods both of
// its nodes with 1-byte datagrams (tests/messaging/flooder.cc: 64 senders that
// wait for room, 8 that spin) at every address it could aim at: each node's
// data socket, its claim, and the abstract form of its name that this library
// once used. Needs root (it makes the user with useradd and removes it); says
// why and ends with 0 otherwise.
//
//   flood_bench [megabytes=N] [rounds=N] [cap=SECONDS] [bin=DIR]
//
// Printed per round: seconds and bytes moved, alone and flooded; a transfer
// not done after the cap is stopped and shows how far it got. bin= times the
// zvcat (with its libraries) of another build.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "messaging/sha256.h"
#include "messaging/socket_directory.h"

namespace {

using Clock = std::chrono::steady_clock;

// Cuts the program's own name off its path and appends `relative`, which must begin with a slash:
// /x/bench/flood_bench and "/../bin/zvcat" give /x/bench/../bin/zvcat. The result does not depend
// on the working directory.
std::string besideSelf(const char* relative) {
    char self[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.rfind('/')) + relative;
}

// The first 16 bytes of the name's SHA-256 as 32 lowercase hex digits, high half first: the byte
// 0xa7 becomes "a7". The flood reaches the nodes' sockets only as long as the library derives its
// socket names in the same way.
std::string token(const std::string& name) {
    static const char kHex[] = "0123456789abcdef";
    const auto digest =
        zv::messaging::sha256(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    std::string text;
    for (size_t i = 0; i < 16; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xf];
    }
    return text;
}

// Starts words[0] with redirected standard streams. An inFd of 0 or more takes precedence over the
// path `in`, and a stream that cannot be opened falls back to /dev/null. The caller must reap the
// child.
pid_t spawn(const std::vector<std::string>& words, const std::string& in, const std::string& out,
            int errFd, int inFd = -1) {
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    const int input = inFd >= 0 ? inFd : open(in.c_str(), O_RDONLY);
    const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_RDWR);
    // dup2 clears close-on-exec on the copy, so descriptors 0 to 2 survive execv while the
    // O_CLOEXEC pipe ends they came from are closed.
    dup2(input >= 0 ? input : null, 0);
    dup2(output >= 0 ? output : null, 1);
    dup2(errFd >= 0 ? errFd : null, 2);
    setenv("WZVIPC_FEATURES", "0", 1);
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise run or be written twice.
    _exit(127);
}

bool waitForText(int fd, const char* text) {
    std::string seen;
    char buffer[512];
    // Searches everything read so far, so a text split over two reads is still found. The 30 s
    // limit starts anew with each read; a timeout, an error or end of file gives false.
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

// Waits for pid at most until the deadline; kills it then. True when it
// ended by itself with status 0.
bool finishBy(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs. Polling every millisecond makes
    // the times measured through this function coarse by about that much.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child, so no process is left behind whichever way this function
            // ends.
            waitpid(pid, &status, 0);
            return false;
        }
        usleep(1000);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The defaults are what a transfer returns when its setup fails. `bytes` is the size of the
// listener's output file, so it also shows the progress of a transfer that was stopped.
struct Run {
    double seconds = 0;
    long long bytes = 0;
    bool finished = false;
};

// main replaces this when bin= is given, before the first transfer reads it.
std::string zvcatPath = besideSelf("/../bin/zvcat");

// Runs one transfer in a fixed order: the listener, the flooder if wanted, then the clock and the
// caller. Each step waits until the one before has announced itself, so start-up time of the first
// two stays out of the result.
Run transfer(const std::string& directory, bool flooded, uid_t uid, gid_t gid, int round,
             double cap) {
    const std::string& zvcat = zvcatPath;
    // Makes the node names differ for each transfer, as in "1234-0-f" for the flooded half of
    // round 0 in process 1234.
    const std::string tag =
        std::to_string(getpid()) + "-" + std::to_string(round) + (flooded ? "-f" : "-a");
    const std::string listener = "floodbench-listen-" + tag;
    const std::string caller = "floodbench-call-" + tag;
    int errors[2];
    int flood[2];
    int floodOut[2];
    if (pipe2(errors, O_CLOEXEC) != 0 || pipe2(flood, O_CLOEXEC) != 0 ||
        pipe2(floodOut, O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t listening =
        spawn({zvcat, "--listen", listener, "-v"}, "/dev/null", directory + "/out", errors[1]);
    // With this copy closed, waitForText sees end of file at once if the listener dies, instead of
    // waiting for its timeout.
    close(errors[1]);
    Run run;
    if (!waitForText(errors[0], "listening as")) {
        kill(listening, SIGKILL);
        waitpid(listening, nullptr, 0);
        return run;
    }
    pid_t flooder = -1;
    if (flooded) {
        const std::string socketDirectory = zv::messaging::socketDirectory();
        std::vector<std::string> words{besideSelf("/../tests/messaging_flooder"),
                                       std::to_string(uid), std::to_string(gid)};
        // Three addresses for each node. The caller's are included before it exists, so it starts
        // up under the flood too.
        for (const std::string& name : {listener, caller}) {
            words.push_back(socketDirectory + "/" + token(name));
            words.push_back("@wzvipc/" + token(name));
            words.push_back("@wzvipc/" + name);
        }
        flooder = fork();
        if (flooder == 0) {
            dup2(flood[0], 0);
            dup2(floodOut[1], 1);
            std::vector<char*> argv;
            for (const std::string& word : words) {
                argv.push_back(const_cast<char*>(word.c_str()));
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(floodOut[1]);
        if (!waitForText(floodOut[0], "flooding")) {
            std::fprintf(stderr, "flood_bench: the flooder did not start\n");
        }
    }
    const auto start = Clock::now();
    const pid_t calling =
        spawn({zvcat, "--node", caller, "--to", listener}, directory + "/in", "/dev/null", -1);
    const auto deadline = start + std::chrono::milliseconds(static_cast<long>(cap * 1000));
    run.finished = finishBy(calling, deadline);
    // Measures up to the caller's end, not the listener's, and includes the caller's own start-up.
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The listener has not been reaped yet, so its pid cannot belong to another process even if it
    // has already ended.
    kill(listening, SIGTERM);
    // The output file is measured further down, so the listener must have stopped writing by then;
    // after 5 s it is killed.
    finishBy(listening, Clock::now() + std::chrono::seconds(5));
    if (flooder > 0) {
        close(flood[1]);
        kill(flooder, SIGKILL);
        waitpid(flooder, nullptr, 0);
    }
    close(flood[0]);
    close(errors[0]);
    close(floodOut[0]);
    struct stat status {};
    run.bytes = stat((directory + "/out").c_str(), &status) == 0 ? status.st_size : 0;
    return run;
}

// The '=' must follow the key directly, so "cap" does not match "capacity=5". The first match
// wins, and a value that is not a number reads as 0.
long option(int argc, char** argv, const char* key, long fallback) {
    const size_t length = std::strlen(key);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], key, length) == 0 && argv[i][length] == '=') {
            return std::atol(argv[i] + length + 1);
        }
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0) {
        std::printf("flood_bench: needs root to make the other user; skipped\n");
        return 0;
    }
    const long megabytes = option(argc, argv, "megabytes", 20);
    const long rounds = option(argc, argv, "rounds", 3);
    const double cap = static_cast<double>(option(argc, argv, "cap", 10));
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "bin=", 4) == 0) {
            zvcatPath = std::string(argv[i] + 4) + "/zvcat";
        }
    }
    const std::string user = "zvflood" + std::to_string(getpid());
    if (std::system(("useradd --system --no-create-home --shell /usr/sbin/nologin " + user +
                     " >/dev/null 2>&1")
                        .c_str()) != 0) {
        std::printf("flood_bench: useradd failed; skipped\n");
        return 0;
    }
    const passwd* entry = getpwnam(user.c_str());
    // 0 stands for a failed lookup. The check below then stops the program, so the flooder is
    // never given root's uid.
    const uid_t uid = entry != nullptr ? entry->pw_uid : 0;
    const gid_t gid = entry != nullptr ? entry->pw_gid : 0;
    char scratch[] = "/tmp/zv-floodbench-XXXXXX";
    if (uid == 0 || mkdtemp(scratch) == nullptr) {
        std::system(("userdel " + user).c_str());
        return 1;
    }
    const std::string directory = scratch;
    {
        // The fixed seed gives the same bytes in each run. A megabyte is 1000 * 1000 here, so the
        // default of 20 makes 20000000 bytes.
        std::mt19937_64 generator(7);
        std::string bytes(static_cast<size_t>(megabytes) * 1000 * 1000, '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(generator());
        }
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a caller reads it.
        std::ofstream(directory + "/in", std::ios::binary).write(bytes.data(), bytes.size());
    }
    std::printf("flood_bench: %ld MB per transfer, cap %.0f s, %s\n", megabytes, cap,
                zvcatPath.c_str());
    for (long round = 0; round < rounds; ++round) {
        // Both halves of a round run back to back on the same input, so slow changes in the
        // machine's load affect them alike.
        const Run alone = transfer(directory, false, uid, gid, static_cast<int>(round), cap);
        const Run flooded = transfer(directory, true, uid, gid, static_cast<int>(round), cap);
        std::printf("round %ld: alone %.3f s %lld bytes%s, flooded %.3f s %lld bytes%s\n", round,
                    alone.seconds, alone.bytes, alone.finished ? "" : " (not finished)",
                    flooded.seconds, flooded.bytes, flooded.finished ? "" : " (not finished)");
        std::fflush(stdout);
    }
    // userdel refuses a user that still has running processes, so this must come after the last
    // transfer has reaped its flooder.
    std::system(("rm -rf '" + directory + "'; userdel " + user + " >/dev/null 2>&1").c_str());
    return 0;
}
