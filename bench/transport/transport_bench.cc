// transport_bench: two processes with one connection between them, and the
// same packets over a bare AF_UNIX stream socket between the same two
// processes, measured in the same run:
//   - round-trip latency of a 64-byte packet (sent, echoed, received back);
//   - one-way throughput of 64 B, 1 KiB and 8 KiB packets (packets/s, MB/s);
//   - the CPU time of an idle open connection, both ends, over a few seconds.
// Prints the transport's figures beside the bare socket's and their ratios.
//
//   transport_bench [lib=PATH] [rounds=N] [p64=N] [p1k=N] [p8k=N] [idle=MS]
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/transport/bare_stream.h"
#include "bench/transport/bench_child.h"
#include "bench/transport/bench_packets.h"
#include "messaging/wzvipc32_counters.h"
#include "tests/host/host_library.h"

using Clock = std::chrono::steady_clock;
using zv::bench::benchPacket;
using zv::bench::benchPacketLength;

namespace {

// Each default holds until a key=value word on the command line replaces it in main. The p fields
// and rounds count packets, and idleMs is in milliseconds.
struct Options {
    std::string library = zv::testhost::defaultTransportPath();
    unsigned rounds = 5000;
    unsigned p64 = 100000;
    unsigned p1k = 40000;
    unsigned p8k = 10000;
    unsigned idleMs = 5000;
};

// The child process and the two pipes to it.
struct Child {
    pid_t pid = -1;
    // Each pipe carries whole lines: one command goes out, and one answer comes back when its work
    // is done.
    FILE* commands = nullptr;
    FILE* answers = nullptr;

    // Sends a command and blocks for its one-line answer. It suits only commands that need nothing
    // from this process meanwhile; the others use tell() and, after the traffic, answer().
    std::string ask(const std::string& command) {
        std::fprintf(commands, "%s\n", command.c_str());
        // A stream on a pipe is fully buffered, so without the flush the command would stay here
        // while fgets waits for its answer.
        std::fflush(commands);
        char line[256] = {};
        // End of file yields a text that does not begin with "ok", so expectOk() ends the run with
        // it.
        if (std::fgets(line, sizeof line, answers) == nullptr)
            return "error child ended";
        std::string text = line;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    // Returns at once, so that this process can do its half of the exchange while the child works.
    // The answer must be collected with answer() before the next command, or later answers would
    // be matched to the wrong commands.
    void tell(const std::string& command) {
        std::fprintf(commands, "%s\n", command.c_str());
        std::fflush(commands);
    }
    std::string answer() {
        char line[256] = {};
        if (std::fgets(line, sizeof line, answers) == nullptr)
            return "error child ended";
        std::string text = line;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
};

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "transport_bench: %s\n", why.c_str());
    std::exit(1);
}

// The socket is the child's end of the bare stream. An open descriptor keeps its number across
// fork and exec, so passing that number as text is enough.
Child startChild(const Options& options, int socket) {
    // The program's own path, read before the fork: exec of /proc/self/exe
    // would start the tool a profiler (valgrind) runs the bench under.
    char self[4096] = {};
    // readlink adds no terminator; reading one byte less than the zeroed array holds leaves one in
    // place.
    const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
    if (selfLength <= 0)
        die("readlink /proc/self/exe");
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        die("pipe");
    Child child;
    child.pid = fork();
    if (child.pid < 0)
        die("fork");
    if (child.pid == 0) {
        // The pipes become the child's standard input and output, which survive the exec without
        // any descriptor numbers being passed for them.
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        // If the child kept its copy of the command pipe's write end, it would never see end of
        // input when the parent closes its own.
        close(toChild[1]);
        close(fromChild[0]);
        const std::string lib = "lib=" + options.library;
        const std::string sock = "sock=" + std::to_string(socket);
        // The word "child" becomes argv[1], which sends the new process into runChild() at the top
        // of main.
        execl(self, "transport_bench", "child", lib.c_str(), sock.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and the parent then finds the answer pipe at its end.
        _exit(127);
    }
    // The parent must drop the child's ends too: with the answer pipe's write end still open here,
    // fgets would not report end of file after the child dies.
    close(toChild[0]);
    close(fromChild[1]);
    child.commands = fdopen(toChild[1], "w");
    child.answers = fdopen(fromChild[0], "r");
    return child;
}

// User plus system time of all threads of this process. The child is not included, so its share
// arrives in its answers. For example, 1 s user and 250000 us system give 1250000.
uint64_t cpuMicroseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000u +
           static_cast<uint64_t>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

struct Latency {
    double mean = 0;
    double p50 = 0;
    double p99 = 0;
};

// Takes a copy because it sorts, and needs at least one sample.
Latency summarize(std::vector<double> samples) {
    Latency latency;
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples)
        sum += s;
    latency.mean = sum / samples.size();
    // With 5000 samples these are the sorted elements 2500 and 4950.
    latency.p50 = samples[samples.size() / 2];
    latency.p99 = samples[samples.size() * 99 / 100];
    return latency;
}

void receiveOrDie(const zv::testhost::TransportApi& api, std::vector<uint8_t>* buffer) {
    // The first four bytes are zeroed before each call so that an earlier packet's start left in
    // the buffer cannot pass for a new one. The buffer must hold at least four bytes.
    for (;;) {
        (*buffer)[0] = (*buffer)[1] = (*buffer)[2] = (*buffer)[3] = 0;
        const int32_t status = api.receive(buffer->data(), static_cast<uint32_t>(buffer->size()));
        if (status != 0)
            die(std::string("ZVReceive: ") + zv::testhost::statusName(status));
        if (benchPacketLength(buffer->data()) >= 8)
            return;  // not a keep-alive
    }
}

void sendOrDie(const zv::testhost::TransportApi& api, const std::vector<uint8_t>& packet) {
    const int32_t status = api.send(packet.data(), static_cast<uint32_t>(packet.size()));
    if (status != 0)
        die(std::string("ZVSend: ") + zv::testhost::statusName(status));
}

void expectOk(const std::string& answer, const char* what) {
    // rfind with position 0 tests only the start of the string, so "ok cpu_us=1234" passes as well
    // as a plain "ok".
    if (answer.rfind("ok", 0) != 0)
        die(std::string(what) + ": " + answer);
}

// The CPU time a child's "ok cpu_us=N" answer reports.
uint64_t childCpu(const std::string& answer, const char* what) {
    expectOk(answer, what);
    // In "ok cpu_us=1234" the sign is at index 9 and parsing starts at 10. An answer without a
    // sign counts as 0.
    const size_t at = answer.find('=');
    return at == std::string::npos ? 0 : std::strtoull(answer.c_str() + at + 1, nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the option loop, which would reject "child" as an unknown word.
    if (argc > 1 && std::string(argv[1]) == "child") {
        return zv::bench::runChild(argc, argv);
    }
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // "p64=2000" splits into "p64" and "2000". Without a sign the whole word is the key and
        // the value is empty.
        const size_t equals = word.find('=');
        const std::string key = word.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
        const unsigned number = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        if (key == "lib")
            options.library = value;
        else if (key == "rounds")
            options.rounds = number;
        else if (key == "p64")
            options.p64 = number;
        else if (key == "p1k")
            options.p1k = number;
        else if (key == "p8k")
            options.p8k = number;
        else if (key == "idle")
            options.idleMs = number;
        else
            die("unknown word " + word);
    }
    // Consent off, and nothing inherited that would slow the connection.
    setenv("WZVIPC_FEATURES", "0", 1);
    // The environment is settled before the fork so that both processes run with the same
    // settings.
    unsetenv("WZVIPC_FAULTS");
    unsetenv("WZVIPC_TIMEOUT_MS");
    unsetenv("WZVIPC32_LIBRARY");
    unsetenv("ZORVIK_TRACE");

    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0)
        die("socketpair");
    Child child = startChild(options, sockets[1]);
    // With this copy closed, the child holds the only descriptors of its end, so its death shows
    // as end of stream on the bare socket.
    close(sockets[1]);
    const int bare = sockets[0];

    zv::testhost::TransportApi api;
    std::string error;
    if (!zv::testhost::loadTransport(options.library, &api, &error))
        die("load: " + error);
    // The process id keeps the names of simultaneous runs apart.
    const std::string answering = "benchA" + std::to_string(getpid());
    const std::string calling = "benchC" + std::to_string(getpid());
    // Waiting for the answer makes sure that the answering side has finished opening before this
    // side calls it by name.
    expectOk(child.ask("open " + answering), "child open");
    if (api.open(calling.c_str(), answering.c_str(), 0) != 0)
        die("ZVOpen failed");

    std::vector<uint8_t> buffer(zv::bench::kMaxBenchPacket);
    const std::vector<uint8_t> small = benchPacket(64);

    // Warm-up: the first request goes alone and switches the options on.
    const unsigned warmup = 200;
    // The child is given the full number of rounds, warm-up included, because the same echo
    // command serves both loops below.
    child.tell("echo " + std::to_string(warmup + options.rounds));
    // Taken before the warm-up, so the CPU figure covers 200 + 5000 = 5200 rounds by default and
    // is divided by that number, while the latency samples leave the warm-up out.
    const uint64_t transportCpuStart = cpuMicroseconds();
    for (unsigned i = 0; i < warmup; ++i) {
        sendOrDie(api, small);
        receiveOrDie(api, &buffer);
    }
    std::vector<double> samples;
    for (unsigned i = 0; i < options.rounds; ++i) {
        const auto start = Clock::now();
        sendOrDie(api, small);
        receiveOrDie(api, &buffer);
        samples.push_back(microseconds(Clock::now() - start));
    }
    const uint64_t transportCpuCalling = cpuMicroseconds() - transportCpuStart;
    const double transportCpu =
        double(transportCpuCalling + childCpu(child.answer(), "child echo")) /
        (warmup + options.rounds);
    const Latency transportLatency = summarize(samples);

    zv::bench::FramedReader reader(bare);
    child.tell("becho " + std::to_string(warmup + options.rounds));
    // summarize() worked on its own copy, so the vector can be reused for the bare stream.
    samples.clear();
    const uint64_t bareCpuStart = cpuMicroseconds();
    for (unsigned i = 0; i < warmup + options.rounds; ++i) {
        const auto start = Clock::now();
        uint32_t length = 0;
        if (!zv::bench::writeAll(bare, small.data(), small.size()) ||
            !reader.next(&buffer, &length)) {
            die("bare stream");
        }
        // One loop covers warm-up and measurement here; the first 200 rounds count towards CPU
        // time but give no sample.
        if (i >= warmup)
            samples.push_back(microseconds(Clock::now() - start));
    }
    const uint64_t bareCpuCalling = cpuMicroseconds() - bareCpuStart;
    const double bareCpu = double(bareCpuCalling + childCpu(child.answer(), "child becho")) /
                           (warmup + options.rounds);
    const Latency bareLatency = summarize(samples);

    std::printf("transport benchmark: two processes, one connection, %s\n",
                options.library.c_str());
    std::printf("round trip, 64 B, %u rounds\n", options.rounds);
    std::printf("  transport   mean %8.1f us  p50 %8.1f us  p99 %8.1f us\n", transportLatency.mean,
                transportLatency.p50, transportLatency.p99);
    std::printf("  bare stream mean %8.1f us  p50 %8.1f us  p99 %8.1f us\n", bareLatency.mean,
                bareLatency.p50, bareLatency.p99);
    std::printf("  ratio (transport / bare) mean %.2f  p50 %.2f   aim: p50 at most 2.2\n",
                transportLatency.mean / bareLatency.mean, transportLatency.p50 / bareLatency.p50);
    std::printf(
        "  CPU per round trip, both processes: transport %.1f us  bare %.1f us  ratio %.2f\n",
        transportCpu, bareCpu, transportCpu / bareCpu);

    struct Size {
        uint32_t bytes;
        unsigned count;
        const char* name;
    };
    for (const Size& size : {Size{64, options.p64, "64 B"}, Size{1024, options.p1k, "1 KiB"},
                             Size{8192, options.p8k, "8 KiB"}}) {
        const std::vector<uint8_t> packet = benchPacket(size.bytes);
        child.tell("sink " + std::to_string(size.count));
        auto start = Clock::now();
        for (unsigned i = 0; i < size.count; ++i)
            sendOrDie(api, packet);
        // The clock stops only when the child's packet comes back, so the time is not just that of
        // handing packets to send.
        receiveOrDie(api, &buffer);
        const double transportSeconds = microseconds(Clock::now() - start) / 1e6;
        expectOk(child.answer(), "child sink");

        child.tell("bsink " + std::to_string(size.count));
        start = Clock::now();
        for (unsigned i = 0; i < size.count; ++i) {
            if (!zv::bench::writeAll(bare, packet.data(), packet.size()))
                die("bare stream");
        }
        uint32_t length = 0;
        if (!reader.next(&buffer, &length))
            die("bare stream");
        const double bareSeconds = microseconds(Clock::now() - start) / 1e6;
        expectOk(child.answer(), "child bsink");

        // 40000 packets of 1024 bytes in 0.5 s give 80000 packets/s and 81.9 MB/s, a megabyte
        // being 10^6 bytes.
        const double transportRate = size.count / transportSeconds;
        const double bareRate = size.count / bareSeconds;
        std::printf("one way, %s, %u packets\n", size.name, size.count);
        std::printf("  transport   %10.0f packets/s  %8.1f MB/s\n", transportRate,
                    transportRate * size.bytes / 1e6);
        std::printf("  bare stream %10.0f packets/s  %8.1f MB/s\n", bareRate,
                    bareRate * size.bytes / 1e6);
        // Here a higher ratio favours the transport, unlike the latency ratio above. The aims are
        // only printed and do not change the exit status.
        std::printf("  ratio (transport / bare) %.2f   aim: at least %s\n",
                    transportRate / bareRate,
                    size.bytes == 64     ? "1.0"
                    : size.bytes == 1024 ? "0.9"
                                         : "0.8");
    }

    // Idle: both ends open, nothing sent, for a few seconds.
    WzvCounters before{};
    WzvCounters after{};
    using CountersFn = uint32_t (*)(WzvCounters*, uint32_t);
    // The messaging library is looked for beside the transport: "/a/b/x.so" gives "/a/b/". Without
    // a slash, npos + 1 wraps to 0 and the bare name remains.
    const std::string messaging =
        options.library.substr(0, options.library.rfind('/') + 1) + "libwzvipc32.so";
    // RTLD_NOLOAD gives a handle only if the library is already in this process; otherwise the
    // tick line is left out.
    void* module = dlopen(messaging.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto counters =
        module != nullptr ? reinterpret_cast<CountersFn>(dlsym(module, "WzvGetCounters")) : nullptr;
    if (counters != nullptr)
        counters(&before, sizeof before);
    // The child starts its idle period while this process sleeps, so both ends are measured over
    // roughly the same time.
    child.tell("idle " + std::to_string(options.idleMs));
    const uint64_t cpuBefore = cpuMicroseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(options.idleMs));
    // Read straight after the sleep, before the second counter call and the wait for the child's
    // answer can add CPU time.
    const uint64_t cpuCalling = cpuMicroseconds() - cpuBefore;
    if (counters != nullptr)
        counters(&after, sizeof after);
    const std::string idleAnswer = child.answer();
    expectOk(idleAnswer, "child idle");
    const uint64_t cpuAnswering =
        std::strtoull(idleAnswer.c_str() + idleAnswer.find('=') + 1, nullptr, 10);
    const double seconds = options.idleMs / 1000.0;
    // Both structs stay zeroed when there are no counters, giving 0; the test below also prevents
    // a division by zero.
    const uint64_t ticks = after.ticks - before.ticks;
    std::printf("idle open connection, %.1f s\n", seconds);
    std::printf("  calling side   %8.2f ms CPU  (%.3f ms per second)\n", cpuCalling / 1000.0,
                cpuCalling / 1000.0 / seconds);
    std::printf("  answering side %8.2f ms CPU  (%.3f ms per second)\n", cpuAnswering / 1000.0,
                cpuAnswering / 1000.0 / seconds);
    if (counters != nullptr && ticks > 0) {
        std::printf("  calling side's node ticks %llu, %.1f us CPU per tick\n",
                    static_cast<unsigned long long>(ticks), double(cpuCalling) / ticks);
    }

    api.close();
    expectOk(child.ask("close"), "child close");
    // Closing the pipe gives the child end of input before waitpid blocks until it exits and reaps
    // it.
    fclose(child.commands);
    int status = 0;
    waitpid(child.pid, &status, 0);
    return 0;
}
