// A lab of systems for the router tests: one network namespace per system
// (netns_lab.h), the lab's certificates (test_certs.h), a configuration file
// and a router process per system, and the processes of the systems' nodes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/router/lab_process.h"
#include "tests/router/netns_lab.h"
#include "tests/router/test_certs.h"

namespace zv::routertest {

inline constexpr int kRouterPort = 7411;

class RouterLab {
  public:
    // Why the lab cannot run here (no root, no `ip netns`, no openssl), or
    // empty when it can. Asked once per process.
    static const std::string& unavailableReason();

    // Makes one namespace per name and a certificate for each (file = name).
    bool create(const std::vector<std::string>& systems, std::string* error);

    size_t count() const { return systems_.size(); }
    const std::string& name(size_t system) const { return systems_[system]; }
    NetnsLab& net() { return net_; }
    TestCertificates& certs() { return certs_; }

    // Writes the configuration of `system` naming `peers` (indexes), with
    // the certificate `file` (default: the system's own) and extra lines.
    std::string writeConfig(size_t system, const std::vector<size_t>& peers,
                            const std::string& file = "", const std::string& extra = "");

    // Starts the router of `system` with the configuration file; runAs and
    // env as in LabProcess::start. Replaces a router that ran before.
    LabProcess* startRouter(size_t system, const std::string& config, int runAs = -1,
                            const std::vector<std::string>& env = {});
    LabProcess* router(size_t system) { return routers_[system].get(); }
    // SIGTERM and wait.
    int stopRouter(size_t system);

    // A router_lab_helper node in `system` (waits for its "ready").
    std::unique_ptr<LabProcess> startNode(size_t system, const std::string& node, bool answer,
                                          const std::vector<std::string>& env = {});

    // `zvipcd --status` run in the system (as runAs), its output.
    std::string status(size_t system, int runAs = -1);

    // The environment every process of a system gets.
    std::vector<std::string> systemEnvironment(size_t system) const;

    // An installed program of the build (bin/: zvipcd).
    static std::string binary(const std::string& name);
    // A test program of the build (tests/: zv_test_host, router_lab_helper,
    // router_tls_peer, router_nats_peer).
    static std::string testProgram(const std::string& name);

  private:
    NetnsLab net_;
    TestCertificates certs_;
    std::vector<std::string> systems_;
    std::vector<std::unique_ptr<LabProcess>> routers_;
};

}  // namespace zv::routertest
