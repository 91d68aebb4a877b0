// The NATS side of a router lab: NATS servers (nats-server from the Debian
// package) in namespaces of the lab, on the lab's bridge like the systems,
// with the configuration that docs/router.md gives (TLS required, a user per
// system mapped from its certificate, each allowed to publish only as itself
// and to subscribe only to its own subject); routers of carrier nats that
// only dial out to them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/router/host_fixture.h"

namespace zv::routertest {

inline constexpr int kNatsPort = 4222;
inline constexpr int kNatsRoutePort = 6222;

class NatsTest : public HostTest {
  protected:
    void SetUp() override;
    // Ends every router: each must end cleanly (exit 0, which under the
    // sanitizers also means no report and no leak at exit).
    void TearDown() override;

    // Namespaces for `systems` and for `servers` NATS servers (a cluster
    // when more than one), the servers started and ready, and a router of
    // carrier nats per system connected. Every system's configuration names
    // all the others as peers, and has `extra` lines; `anyPeer` systems
    // take `peer *` instead.
    void startFleet(const std::vector<std::string>& systems, size_t servers,
                    const std::string& extra = "", const std::vector<size_t>& anyPeer = {});

    // For startFleet: the servers present this certificate file of the lab
    // instead of their own, and the routers are not waited for.
    std::string serverCertificate_;

    std::string writeNatsConfig(size_t system, const std::string& extra, bool anyPeer);
    // What every router of these tests gets in its environment.
    static std::vector<std::string> routerEnvironment();
    // Starts a router and waits until it says it is connected.
    void startNatsRouter(size_t system, const std::string& config);

    size_t serverNamespace(size_t server) const { return systems_ + server; }
    std::string serverAddress(size_t server) { return lab_.net().address(serverNamespace(server)); }
    std::string serverUrl(size_t server) {
        return "tls://" + serverAddress(server) + ":" + std::to_string(kNatsPort);
    }
    bool startServer(size_t server);
    // Ends a server with the signal (SIGKILL: at once, with what it held).
    void stopServer(size_t server, int signal);
    LabProcess* server(size_t index) { return servers_[index].get(); }

    // The index of the server that `system`'s router is connected to now,
    // from its status answer; -1 when it is connected to none.
    int connectedServer(size_t system);

    static const std::string& natsUnavailableReason();
    // The nats-server program, or "" when it is not installed.
    static std::string serverProgram();

    size_t systems_ = 0;
    std::vector<std::string> serverConfigs_;
    std::vector<std::unique_ptr<LabProcess>> servers_;
};

}  // namespace zv::routertest
