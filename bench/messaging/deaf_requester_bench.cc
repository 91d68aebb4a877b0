// deaf_requester_bench: a zvcat transfer while a third node that never reads
// its socket sends requests to the answering side, beside the same transfer
// without it, in the same run.
//
//   deaf_requester_bench [megabytes=N] [rounds=N]
//
// The caller (`zvcat --node C --to L`) sends N MB of random bytes to the
// listener (`zvcat --listen L`, its output back to this program, which checks
// it byte for byte). Once the first bytes are through, the attacker starts: a
// process with one node of the messaging library whose thread never
// dispatches, sending L a request every 2 ms after a first burst of 40. The
// listener answers each (busy: it is not the partner); the answers fill the
// attacker's queue. Printed per round: seconds without and with the attacker,
// and whether the bytes arrived whole. To time the library of another build,
// set WZVIPC32_LIBRARY (zvcat loads the library from there).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "messaging/little_endian.h"
#include "messaging/wzvipc32.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double seconds = 0;
    bool whole = false;
};

std::string toolPath(const char* name) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, length > 0 ? static_cast<size_t>(length) : 0);
    path = path.substr(0, path.rfind('/'));
    return path + "/../bin/" + name;
}

std::string randomBytes(size_t size) {
    std::mt19937_64 generator(7);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(generator());
    }
    return bytes;
}

// fds: stdin, stdout, stderr of the child (-1: /dev/null).
pid_t spawn(const std::vector<std::string>& words, int in, int out, int err) {
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(in >= 0 ? in : null, 0);
    dup2(out >= 0 ? out : null, 1);
    dup2(err >= 0 ? err : null, 2);
    setenv("WZVIPC_FEATURES", "0", 1);
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

bool waitForText(int fd, const char* text) {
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

// A request from `from` to `to` with one small item, laid out as the IPC
// layer lays one out.
void* request(const std::string& from, const std::string& to, uint32_t sequence) {
    using namespace zv::messaging;
    const uint32_t names = static_cast<uint32_t>(from.size() + 1 + to.size() + 1);
    const uint32_t table = 32 + names;
    const uint32_t total = table + 4 + 4;
    auto* bytes = static_cast<uint8_t*>(AllocateMessage(total));
    if (bytes == nullptr) {
        return nullptr;
    }
    std::memset(bytes, 0, total);
    writeU32Le(bytes, total);
    writeU16Le(bytes + 4, 32);
    writeU16Le(bytes + 8, static_cast<uint16_t>(from.size() + 1));
    writeU16Le(bytes + 10, 32);
    writeU16Le(bytes + 12, static_cast<uint16_t>(to.size() + 1));
    writeU16Le(bytes + 14, static_cast<uint16_t>(32 + from.size() + 1));
    writeU32Le(bytes + 18, sequence);
    writeU16Le(bytes + 22, 1);
    writeU16Le(bytes + 24, static_cast<uint16_t>(table));
    writeU16Le(bytes + 26, static_cast<uint16_t>(table + 4));
    writeU32Le(bytes + 28, 0x5eed0000u + sequence);
    std::memcpy(bytes + 32, from.c_str(), from.size() + 1);
    std::memcpy(bytes + 32 + from.size() + 1, to.c_str(), to.size() + 1);
    writeU32Le(bytes + table, 4);
    std::memcpy(bytes + table + 4, "deaf", 4);
    return bytes;
}

int32_t ignoreBuffer(void*, void* buffer, uint32_t) {
    if (buffer != nullptr) {
        FreeMessage(buffer);
    }
    return 0;
}

// The attacker: never returns. Says "burst" on `ready` after its first 40.
[[noreturn]] void deafNode(const std::string& name, const std::string& victim, int ready) {
    if (CreateSvcNode(name.c_str(), nullptr, ignoreBuffer) == 0) {
        _exit(1);
    }
    for (uint32_t sequence = 1;; ++sequence) {
        void* buffer = request(name, victim, sequence);
        if (buffer != nullptr && EnqueueMessage(buffer) == 0) {
            FreeMessage(buffer);
        }
        if (sequence == 40) {
            (void)!write(ready, "burst", 5);
        }
        if (sequence >= 40) {
            usleep(2000);
        }
    }
}

Run transfer(const std::string& data, bool attacked, int round) {
    const std::string zvcat = toolPath("zvcat");
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(round) +
                            (attacked ? "-attacked" : "-plain");
    const std::string listenerNode = "deafbench-listen-" + tag;
    int errors[2];
    int output[2];
    int input[2];
    // Close-on-exec, so that no child keeps another's pipe open.
    if (pipe2(errors, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 ||
        pipe2(input, O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t listener = spawn({zvcat, "--listen", listenerNode}, -1, output[1], errors[1]);
    close(errors[1]);
    close(output[1]);
    Run run;
    pid_t caller = -1;
    pid_t attacker = -1;
    const auto start = Clock::now();
    if (waitForText(errors[0], "listening as")) {
        caller = spawn({zvcat, "--node", "deafbench-call-" + tag, "--to", listenerNode}, input[0],
                       -1, -1);
    }
    close(input[0]);
    fcntl(input[1], F_SETFL, O_NONBLOCK);
    std::string received;
    size_t written = 0;
    const size_t firstPart = data.size() < 65536 ? data.size() : 65536;
    bool inputOpen = caller > 0;
    char chunk[65536];
    while (caller > 0) {
        // The attacker starts once the session carries bytes: the partner is
        // then the caller, and the attacker's requests are answered busy.
        if (attacked && attacker < 0 && !received.empty()) {
            int ready[2];
            if (pipe2(ready, O_CLOEXEC) != 0) {
                break;
            }
            attacker = fork();
            if (attacker == 0) {
                close(ready[0]);
                close(input[1]);
                close(output[0]);
                close(errors[0]);
                deafNode("deafbench-deaf-" + tag, listenerNode, ready[1]);
            }
            close(ready[1]);
            const bool burst = waitForText(ready[0], "burst");
            close(ready[0]);
            if (!burst) {
                break;
            }
        }
        const size_t limit = attacked && attacker < 0 ? firstPart : data.size();
        pollfd want[2] = {{output[0], POLLIN, 0},
                          {inputOpen && written < limit ? input[1] : -1, POLLOUT, 0}};
        if (poll(want, 2, 120000) <= 0) {
            break;
        }
        if (want[1].revents & (POLLOUT | POLLERR)) {
            const ssize_t wrote = write(input[1], data.data() + written, limit - written);
            if (wrote > 0) {
                written += static_cast<size_t>(wrote);
            }
            if (written == data.size()) {
                close(input[1]);
                inputOpen = false;
            }
        }
        if (want[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t got = read(output[0], chunk, sizeof chunk);
            if (got <= 0) {
                break;  // the listener finished its output
            }
            received.append(chunk, static_cast<size_t>(got));
        }
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (inputOpen) {
        close(input[1]);
    }
    int listenerStatus = -1;
    int callerStatus = -1;
    if (caller > 0) {
        waitpid(caller, &callerStatus, 0);
    }
    waitpid(listener, &listenerStatus, 0);
    if (attacker > 0) {
        kill(attacker, SIGKILL);
        waitpid(attacker, nullptr, 0);
    }
    close(errors[0]);
    close(output[0]);
    run.whole = received == data && WIFEXITED(callerStatus) && WEXITSTATUS(callerStatus) == 0 &&
                WIFEXITED(listenerStatus) && WEXITSTATUS(listenerStatus) == 0;
    return run;
}

size_t argument(int argc, char** argv, const char* key, size_t fallback) {
    const size_t length = std::strlen(key);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], key, length) == 0 && argv[i][length] == '=') {
            return static_cast<size_t>(std::strtoull(argv[i] + length + 1, nullptr, 10));
        }
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argument(argc, argv, "megabytes", 2);
    const size_t rounds = argument(argc, argv, "rounds", 3);
    const std::string data = randomBytes(megabytes << 20);
    std::printf("%zu MB per transfer, a deaf node answered busy from the first bytes on\n",
                megabytes);
    std::printf("%-6s %14s %14s %8s\n", "round", "plain s", "attacked s", "whole");
    bool allWhole = true;
    for (size_t round = 0; round < rounds; ++round) {
        const Run plain = transfer(data, false, static_cast<int>(round));
        const Run attacked = transfer(data, true, static_cast<int>(round));
        allWhole = allWhole && plain.whole && attacked.whole;
        std::printf("%-6zu %14.3f %14.3f %8s\n", round, plain.seconds, attacked.seconds,
                    plain.whole && attacked.whole ? "yes" : "NO");
        std::fflush(stdout);
    }
    return allWhole ? 0 : 1;
}
