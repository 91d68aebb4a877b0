// fleet_bench: a fleet of systems (network namespaces on one bridge), each
// with its router, and sessions of the transport between random pairs of
// them, all at once: first with carrier nats through a cluster of three NATS
// servers, then with carrier direct (each router linked to its partner only)
// on the same pairs, in the same run. Every session is a pair of test hosts
// (tests/host/zv_test_host) that carry packets both ways and check every
// byte. Beside them one more pair measures the round trip of a small buffer
// under that load. Needs root, `ip netns` and nats-server; says why and ends
// with 0 when they are not there.
//
//   fleet_bench [SYSTEMS [PACKETS [ROUNDS [SEED]]]]
//     SYSTEMS  systems carrying sessions, an even number (64): SYSTEMS / 2
//              sessions, plus two systems for the round trips
//     PACKETS  packets each way per session, 1 to 30000 bytes (300)
//     ROUNDS   round trips of 64 bytes (2000)
//     SEED     the pairing (drawn fresh and printed when not given)
//
// Prints, per carrier: the sessions' aggregate throughput (bytes carried both
// ways over the time from the first start to the last end), the round trip's
// p50/p99, and the peak resident memory of the routers (largest, average)
// and of the NATS servers.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/router/router_lab.h"

using namespace zv::routertest;
using Clock = std::chrono::steady_clock;

namespace {

// Routers connect to this port and the servers link to each other on the next. All servers can use
// the same numbers, since each listens on its own address.
constexpr int kNatsPort = 4222;
constexpr int kRoutePort = 6222;
constexpr size_t kServers = 3;

// Returns the first path that may be executed, or an empty string, on which main skips the
// benchmark.
std::string natsServerProgram() {
    for (const char* path : {"/usr/sbin/nats-server", "/usr/bin/nats-server"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return "";
}

// Peak resident memory of a process, in KiB (VmHWM); 0 when unknown.
long peakKib(pid_t pid) {
    // Has to be read while the process still runs, so runSessions collects these figures before
    // the routers and servers are stopped.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind from position 0 matches only at the line's start. strtol skips the blanks behind
        // the six-character label and stops at the unit, so "VmHWM:   10240 kB" gives 10240.
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

// Lab indexes fall into three ranges: the session systems, the two round-trip systems, then the
// servers. With 64 systems these are 0 to 63, 64 and 65, and 66 to 68. main has to create the
// names in this order, because serverIndex and partner compute with it.
struct Fleet {
    RouterLab lab;
    size_t systems = 0;  // sessions' systems, then the two round-trip systems
    std::vector<std::unique_ptr<LabProcess>> servers;
    std::vector<std::pair<size_t, size_t>> pairs;  // caller, answerer

    size_t serverIndex(size_t server) const { return systems + 2 + server; }
    std::string serverAddress(size_t server) { return lab.net().address(serverIndex(server)); }
    // Works both ways: the partner of a system's partner is the system itself, so the two direct
    // routers of a session name each other. Each session system is in one pair, so the first match
    // decides; an index found in no pair belongs to the round trips.
    size_t partner(size_t system) const {
        for (const auto& [a, b] : pairs) {
            if (a == system) {
                return b;
            }
            if (b == system) {
                return a;
            }
        }
        return system == systems ? systems + 1 : systems;  // the round-trip pair
    }
};

// Issues a certificate, writes a configuration and starts a server for each slot, then waits for
// the cluster's routes. On failure it returns false with the reason in error.
bool startServers(Fleet& fleet, std::string* error) {
    TestCertificates& certs = fleet.lab.certs();
    fleet.servers.resize(kServers);
    for (size_t i = 0; i < kServers; ++i) {
        const std::string file = "nats-" + std::to_string(i) + "-server";
        if (!certs.issue(file, "nats-" + std::to_string(i), false, error, fleet.serverAddress(i))) {
            return false;
        }
        const std::string path = certs.directory() + "/" + file + ".conf";
        std::ofstream out(path);
        // verify_and_map makes a server take the user from the client's certificate, so the user
        // names below must match the identities in the routers' certificates.
        out << "server_name: nats-" << i << "\nlisten: " << fleet.serverAddress(i) << ":"
            << kNatsPort << "\nmax_payload: 8MB\n"
            << "tls {\n  cert_file: \"" << certs.certificate(file) << "\"\n  key_file: \""
            << certs.key(file) << "\"\n  ca_file: \"" << certs.caFile()
            << "\"\n  verify_and_map: true\n}\nauthorization {\n  users = [\n";
        // Each system, the round-trip pair included, may send only under its own name and receive
        // only what is addressed to it. For desk3 that means publishing to kadzv32.to.*.from.desk3
        // and subscribing to kadzv32.to.desk3.from.*. A star stands for one dot-separated part, so
        // names must not contain dots.
        for (size_t s = 0; s < fleet.systems + 2; ++s) {
            const std::string name = fleet.lab.name(s);
            out << "    { user: \"" << name
                << "\", permissions: { publish: { allow: [\"kadzv32.to.*.from." << name
                << "\"] }, subscribe: { allow: [\"kadzv32.to." << name << ".from.*\"] } } }\n";
        }
        out << "  ]\n}\ncluster {\n  name: fleet\n  listen: " << fleet.serverAddress(i) << ":"
            << kRoutePort << "\n  routes: [\n";
        for (size_t other = 0; other < kServers; ++other) {
            if (other != i) {
                out << "    nats-route://" << fleet.serverAddress(other) << ":" << kRoutePort
                    << "\n";
            }
        }
        out << "  ]\n}\n";
        // Closed before the start, so the server finds the whole configuration on disk.
        out.close();
        auto process = std::make_unique<LabProcess>();
        if (!process->start(fleet.lab.net().netns(fleet.serverIndex(i)),
                            {natsServerProgram(), "-c", path}, {}, error) ||
            !process->waitStderr("Server is ready")) {
            *error = "NATS server " + std::to_string(i) + " did not start";
            return false;
        }
        fleet.servers[i] = std::move(process);
    }
    // Runs after all servers are up, since a route needs both of its ends. The inner loop only
    // counts: from 1 to 2, it waits once for each of the other two servers.
    for (size_t i = 0; i < kServers; ++i) {
        for (size_t other = 1; other < kServers; ++other) {
            if (!fleet.servers[i]->waitStderr("Route connection created")) {
                *error = "the NATS servers did not form a cluster";
                return false;
            }
        }
    }
    return true;
}

// Writes one router's configuration and returns its path. All three servers are listed by address,
// and the stream is closed on return, before the caller hands the file to a router.
std::string natsConfig(Fleet& fleet, size_t system) {
    TestCertificates& certs = fleet.lab.certs();
    const std::string name = fleet.lab.name(system);
    const std::string path = certs.directory() + "/" + name + "-nats.conf";
    std::ofstream out(path);
    out << "system " << name << "\ncarrier nats\ncertificate " << certs.certificate(name)
        << "\nkey " << certs.key(name) << "\nca " << certs.caFile() << "\npeer *\n";
    for (size_t i = 0; i < kServers; ++i) {
        out << "nats_url tls://" << fleet.serverAddress(i) << ":" << kNatsPort << "\n";
    }
    return path;
}

// Starts all the routers before it waits for any. In direct mode a router reports its peer up only
// once the partner runs too, so waiting inside the first loop would stall on the first of each
// pair.
bool startRouters(Fleet& fleet, bool nats) {
    const size_t count = fleet.systems + 2;
    for (size_t i = 0; i < count; ++i) {
        const std::string config =
            nats ? natsConfig(fleet, i) : fleet.lab.writeConfig(i, {fleet.partner(i)});
        if (fleet.lab.startRouter(i, config) == nullptr) {
            return false;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        // The line to wait for depends on the carrier: a connection to a NATS server, or the link
        // to the one configured partner.
        const std::string ready =
            nats ? "nats connected to" : "peer " + fleet.lab.name(fleet.partner(i)) + " up";
        if (!fleet.lab.router(i)->waitStderr(ready)) {
            std::fprintf(stderr, "fleet_bench: router %zu not ready\n", i);
            return false;
        }
    }
    return true;
}

struct Figures {
    double mibPerSecond = 0;
    // What router_bench_peer prints after "result latency ", or "none" when that line does not
    // come.
    std::string latency;
    long routerMaxKib = 0;
    long routerAverageKib = 0;
    std::vector<long> serverKib;
    size_t failed = 0;
};

// Brings up the answering hosts and the echo node first and waits until each is ready, so no
// caller meets a missing partner. Then the clock starts, followed by the callers and the latency
// probe. Results are gathered next, memory is read while the routers still run, and the processes
// are waited for last. False means a process could not be started; a failed session is only
// counted in figures.
bool runSessions(Fleet& fleet, const std::string& hostDir, const std::string& benchDir,
                 uint32_t packets, uint32_t rounds, Figures* figures) {
    std::vector<std::unique_ptr<LabProcess>> answerers;
    std::vector<std::unique_ptr<LabProcess>> callers;
    std::string error;
    const std::string host = hostDir + "/zv_test_host";
    for (size_t p = 0; p < fleet.pairs.size(); ++p) {
        const auto [a, b] = fleet.pairs[p];
        // Each direction gets a number of its own: pair 0 uses 1 and 2, pair 1 uses 3 and 4. The
        // caller loop below builds the same two strings, and they must stay equal, because what
        // one host sends the other checks on receipt.
        const std::string there =
            "rand:1-30000:" + std::to_string(2 * p + 1) + "*" + std::to_string(packets);
        const std::string back =
            "rand:1-30000:" + std::to_string(2 * p + 2) + "*" + std::to_string(packets);
        std::vector<std::string> env = fleet.lab.systemEnvironment(b);
        env.push_back("WZVIPC_FEATURES=0");
        // The steps mirror the caller's: this side receives first and then sends, the caller sends
        // first and then receives.
        auto answerer = std::make_unique<LabProcess>();
        if (!answerer->start(
                fleet.lab.net().netns(b),
                {host, "keepalive=skip", "open=answer,", "recv=" + there, "send=" + back, "close"},
                env, &error) ||
            !answerer->waitStdout("step=1 open")) {
            std::fprintf(stderr, "fleet_bench: answering host %zu: %s\n", p, error.c_str());
            return false;
        }
        answerers.push_back(std::move(answerer));
    }
    LabProcess echo;
    if (!echo.start(fleet.lab.net().netns(fleet.systems + 1),
                    {benchDir + "/router_bench_peer", "server", "echo", "7600"},
                    fleet.lab.systemEnvironment(fleet.systems + 1), &error) ||
        !echo.waitStdout("ready")) {
        std::fprintf(stderr, "fleet_bench: echo node: %s\n", error.c_str());
        return false;
    }
    // Taken once the answering side stands, so its start-up is not part of the throughput.
    const Clock::time_point start = Clock::now();
    for (size_t p = 0; p < fleet.pairs.size(); ++p) {
        const auto [a, b] = fleet.pairs[p];
        const std::string there =
            "rand:1-30000:" + std::to_string(2 * p + 1) + "*" + std::to_string(packets);
        const std::string back =
            "rand:1-30000:" + std::to_string(2 * p + 2) + "*" + std::to_string(packets);
        std::vector<std::string> env = fleet.lab.systemEnvironment(a);
        env.push_back("WZVIPC_FEATURES=0");
        // The target is the partner's system name, two colons and the name its host opened, such
        // as desk7::answer.
        auto caller = std::make_unique<LabProcess>();
        if (!caller->start(fleet.lab.net().netns(a),
                           {host, "keepalive=skip", "open=caller," + fleet.lab.name(b) + "::answer",
                            "send=" + there, "recv=" + back, "close"},
                           env, &error)) {
            std::fprintf(stderr, "fleet_bench: calling host %zu: %s\n", p, error.c_str());
            return false;
        }
        callers.push_back(std::move(caller));
    }
    // Started after the callers, so its round trips run beside the sessions' traffic.
    LabProcess latency;
    if (!latency.start(fleet.lab.net().netns(fleet.systems),
                       {benchDir + "/router_bench_peer", "latency", "probe",
                        fleet.lab.name(fleet.systems + 1) + "::echo", std::to_string(rounds), "64"},
                       fleet.lab.systemEnvironment(fleet.systems), &error)) {
        std::fprintf(stderr, "fleet_bench: latency probe: %s\n", error.c_str());
        return false;
    }
    for (size_t p = 0; p < fleet.pairs.size(); ++p) {
        for (LabProcess* process : {callers[p].get(), answerers[p].get()}) {
            auto result = process->waitStdout("host result=", 600000);
            // No result line counts as a failure, just like a result other than ok.
            if (!result || *result != "host result=ok") {
                ++figures->failed;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // rand:1-30000 averages 15000.5 bytes a packet.
    const double bytes = 2.0 * static_cast<double>(fleet.pairs.size()) * packets * 15000.5;
    // An expected volume, not a measured one: 32 sessions of 300 packets carry 2 x 32 x 300 x
    // 15000.5 = 288009600 bytes, about 274.7 MiB, which over 10 s gives 27.5 MiB/s.
    figures->mibPerSecond = bytes / (1024.0 * 1024.0) / seconds;
    auto line = latency.waitStdout("result latency", 600000);
    figures->latency = line ? line->substr(std::string("result latency ").size()) : "none";
    long total = 0;
    const size_t count = fleet.systems + 2;
    for (size_t i = 0; i < count; ++i) {
        const long kib = peakKib(fleet.lab.router(i)->pid());
        figures->routerMaxKib = std::max(figures->routerMaxKib, kib);
        total += kib;
    }
    // Integer division over all routers, those of the round-trip pair included.
    figures->routerAverageKib = total / static_cast<long>(count);
    for (auto& server : fleet.servers) {
        figures->serverKib.push_back(server ? peakKib(server->pid()) : 0);
    }
    // The echo node serves until it is told to stop, so it needs a signal before the wait; the
    // hosts and the probe get none.
    echo.signal(SIGTERM);
    echo.wait();
    for (auto& process : callers) {
        process->wait();
    }
    for (auto& process : answerers) {
        process->wait();
    }
    latency.wait();
    return true;
}

void print(const char* carrier, const Figures& f) {
    std::printf(
        "%-6s sessions_failed=%zu throughput=%.1f MiB/s round_trip %s router_peak_kib max=%ld "
        "avg=%ld",
        carrier, f.failed, f.mibPerSecond, f.latency.c_str(), f.routerMaxKib, f.routerAverageKib);
    for (size_t i = 0; i < f.serverKib.size(); ++i) {
        std::printf(" nats-%zu_peak_kib=%ld", i, f.serverKib[i]);
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    size_t systems = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const uint32_t packets =
        argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 300;
    const uint32_t rounds =
        argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 2000;
    const uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : std::random_device{}();
    // Clears the lowest bit, then applies the minimum, so that systems pair up evenly: 65 becomes
    // 64, and 1 becomes 0 and then 2.
    systems = std::max<size_t>(2, systems & ~size_t{1});
    const std::string self = argv[0];
    // The helper programs are looked up relative to the path this program was called by; a call
    // without a slash falls back to the current directory. Variables already set in the
    // environment take precedence over these defaults.
    const std::string dir =
        self.find('/') == std::string::npos ? std::string(".") : self.substr(0, self.rfind('/'));
    if (std::getenv("ZV_TEST_BIN_DIR") == nullptr) {
        ::setenv("ZV_TEST_BIN_DIR", (dir + "/../bin").c_str(), 1);
    }
    if (std::getenv("ZV_TEST_LIB_DIR") == nullptr) {
        ::setenv("ZV_TEST_LIB_DIR", (dir + "/../lib").c_str(), 1);
    }
    // The test hosts are test programs, in the build's tests/.
    if (std::getenv("ZV_TEST_HELPER_DIR") == nullptr) {
        ::setenv("ZV_TEST_HELPER_DIR", (dir + "/../tests").c_str(), 1);
    }
    if (!RouterLab::unavailableReason().empty()) {
        std::printf("fleet_bench skipped: %s\n", RouterLab::unavailableReason().c_str());
        return 0;
    }
    if (natsServerProgram().empty()) {
        std::printf("fleet_bench skipped: nats-server is not installed\n");
        return 0;
    }
    // The limit is on all lab members, the round-trip pair and the servers included: 244 systems
    // make 249 and pass, 246 make 251 and do not.
    if (systems + 2 + kServers > 250) {
        std::fprintf(stderr, "fleet_bench: at most %zu systems\n", 250 - 2 - kServers);
        return 2;
    }
    Fleet fleet;
    fleet.systems = systems;
    std::vector<std::string> names;
    for (size_t i = 0; i < systems + 2 + kServers; ++i) {
        // With 64 systems this gives desk0 to desk65, then nats-0 to nats-2, in the order of
        // Fleet's index ranges.
        names.push_back(i < systems + 2 ? "desk" + std::to_string(i)
                                        : "nats-" + std::to_string(i - systems - 2));
    }
    std::string error;
    const Clock::time_point setup = Clock::now();
    if (!fleet.lab.create(names, &error) || !startServers(fleet, &error)) {
        std::fprintf(stderr, "fleet_bench: %s\n", error.c_str());
        return 1;
    }
    std::vector<size_t> order(systems);
    for (size_t i = 0; i < systems; ++i) {
        order[i] = i;
    }
    std::mt19937_64 random(seed);
    // Neighbours in the shuffled order form a pair, caller first, so each system lands in exactly
    // one: an order of 5, 2, 7, 0 gives 5 to 2 and 7 to 0. The same seed repeats the pairing as
    // long as the standard library's shuffle stays the same.
    std::shuffle(order.begin(), order.end(), random);
    for (size_t i = 0; i + 1 < systems; i += 2) {
        fleet.pairs.emplace_back(order[i], order[i + 1]);
    }
    std::printf(
        "fleet_bench: %zu systems, %zu sessions of %u packets each way (1 to 30000 bytes), "
        "%u round trips of 64 bytes beside them, seed %llu; set-up %.1f s\n",
        systems, fleet.pairs.size(), packets, rounds, static_cast<unsigned long long>(seed),
        std::chrono::duration<double>(Clock::now() - setup).count());
    std::fflush(stdout);
    // NATS goes first because its servers are already up. They are stopped after that pass and so
    // put no load on the direct one.
    for (bool nats : {true, false}) {
        if (!startRouters(fleet, nats)) {
            return 1;
        }
        Figures figures;
        if (!runSessions(fleet, std::getenv("ZV_TEST_HELPER_DIR"), dir, packets, rounds,
                         &figures)) {
            return 1;
        }
        // The servers have ended by the direct pass, so the readings taken for them there are
        // dropped and not printed.
        if (!nats) {
            figures.serverKib.clear();
        }
        print(nats ? "nats" : "direct", figures);
        // The next pass starts new routers under the same indexes, so the old ones have to be gone
        // first.
        for (size_t i = 0; i < systems + 2; ++i) {
            fleet.lab.stopRouter(i);
        }
        if (nats) {
            for (auto& server : fleet.servers) {
                server->signal(SIGTERM);
                server->wait();
            }
        }
    }
    return 0;
}
