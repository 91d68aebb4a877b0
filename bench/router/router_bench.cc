// router_bench: round trips and throughput between two systems (network
// namespaces made here) through their two routers, beside a plain TCP
// connection between the same namespaces, in the same run. Needs root and
// `ip netns`; says why and ends with 0 when they are not there.
//
//   router_bench [ROUNDS [COUNT]]   defaults 2000 round trips of 64 bytes and
//                                   2000 transfers of 32 KiB, 8 in flight
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/router/router_lab.h"

using namespace zv::routertest;

int main(int argc, char** argv) {
    const std::string rounds = argc > 1 ? argv[1] : "2000";
    const std::string count = argc > 2 ? argv[2] : "2000";
    // The peer program sits beside this one; zvipcd in the build's bin/.
    const std::string self = argv[0];
    const std::string dir =
        self.find('/') == std::string::npos ? std::string(".") : self.substr(0, self.rfind('/'));
    if (std::getenv("ZV_TEST_BIN_DIR") == nullptr) {
        ::setenv("ZV_TEST_BIN_DIR", (dir + "/../bin").c_str(), 1);
    }
    if (!RouterLab::unavailableReason().empty()) {
        std::printf("router_bench skipped: %s\n", RouterLab::unavailableReason().c_str());
        return 0;
    }
    RouterLab lab;
    std::string error;
    if (!lab.create({"alpha", "beta"}, &error)) {
        std::fprintf(stderr, "router_bench: %s\n", error.c_str());
        return 1;
    }
    for (size_t i = 0; i < 2; ++i) {
        if (lab.startRouter(i, lab.writeConfig(i, {1 - i})) == nullptr) {
            std::fprintf(stderr, "router_bench: router %zu did not start\n", i);
            return 1;
        }
    }
    if (!lab.router(0)->waitStderr("peer beta up") || !lab.router(1)->waitStderr("peer alpha up")) {
        std::fprintf(stderr, "router_bench: the routers did not link\n");
        return 1;
    }
    const std::string peer = dir + "/router_bench_peer";
    LabProcess server;
    LabProcess client;
    if (!server.start(lab.net().netns(1), {peer, "server", "bench", "7500"},
                      lab.systemEnvironment(1), &error) ||
        !server.waitStdout("ready") ||
        !client.start(lab.net().netns(0),
                      {peer, "client", "bench", "beta::bench", lab.net().address(1), "7500", rounds,
                       "64", count, "8"},
                      lab.systemEnvironment(0), &error)) {
        std::fprintf(stderr, "router_bench: %s\n", error.c_str());
        return 1;
    }
    std::printf(
        "router_bench: %s round trips of 64 bytes, %s transfers of 32 KiB (8 in flight),\n"
        "through zvipcd (TLS 1.3) and over plain TCP between the same namespaces\n",
        rounds.c_str(), count.c_str());
    for (const char* what : {"result round_trip", "result throughput"}) {
        auto line = client.waitStdout(what, 120000);
        if (!line) {
            std::fprintf(stderr, "router_bench: no %s figure\n", what);
            return 1;
        }
        std::printf("%s\n", line->c_str());
    }
    client.wait();
    return 0;
}
