/*
 * Runs NATS servers and routers of carrier nats in the namespaces of one lab and checks at the end
 * how the routers exit. The fleet is built in a fixed order: namespaces, server certificates and
 * configurations, servers, cluster routes, then routers. Systems take the first namespaces and
 * servers the ones after them, so the system count must be set before a server's address is asked
 * for. The server slots must likewise exist before a router's configuration is written, because
 * its URLs are made from them.
 */
#include "tests/router/nats_lab.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace zv::routertest {
namespace {

// Takes the first path that can be executed, or null when there is none. startServer puts the
// result straight into its argument list, so it may run only after SetUp has found a program.
const char* natsServerProgram() {
    for (const char* path : {"/usr/sbin/nats-server", "/usr/bin/nats-server"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return nullptr;
}

}  // namespace

std::string NatsTest::serverProgram() {
    const char* program = natsServerProgram();
    return program != nullptr ? program : "";
}

const std::string& NatsTest::natsUnavailableReason() {
    // Worked out once per process; an empty reason means that the server can be used.
    static const std::string reason =
        natsServerProgram() == nullptr ? "nats-server is not installed (Debian: nats-server)" : "";
    return reason;
}

void NatsTest::SetUp() {
    HostTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked about here
    // before going on.
    if (IsSkipped()) {
        return;
    }
    if (!natsUnavailableReason().empty()) {
        GTEST_SKIP() << natsUnavailableReason();
    }
}

// Only the first systems_ routers are looked at. A test that builds its lab by hand and leaves the
// count at 0, say because its router is meant to exit with 1, gets no check here; nor does a
// router that has already ended.
void NatsTest::TearDown() {
    for (size_t i = 0; i < systems_; ++i) {
        LabProcess* router = lab_.router(i);
        if (router == nullptr || !router->running()) {
            continue;
        }
        // The router is stopped before its log is read, since a leak report is written only at
        // exit.
        const int status = lab_.stopRouter(i);
        bool reported = false;
        std::string log;
        for (const std::string& line : router->stderrLines()) {
            reported = reported || line.find("Sanitizer") != std::string::npos;
            log += line + "\n";
        }
        EXPECT_TRUE(status == 0 && !reported)
            << lab_.name(i) << "'s router did not end cleanly (status " << status << "):\n"
            << log;
    }
    HostTest::TearDown();
}

// The path depends on the system alone, so a second call for the same system overwrites the first
// file. The lines of extra go in unchanged and must bring their own line ends, as in "max_buffer
// 4096\n". The file is closed on return, before a router can read it.
std::string NatsTest::writeNatsConfig(size_t system, const std::string& extra, bool anyPeer) {
    const std::string name = lab_.name(system);
    const std::string path = lab_.certs().directory() + "/" + name + "-nats.conf";
    std::ofstream out(path);
    out << "# lab configuration of " << name << "\n"
        << "system " << name << "\n"
        << "carrier nats\n"
        << "certificate " << lab_.certs().certificate(name) << "\n"
        << "key " << lab_.certs().key(name) << "\n"
        << "ca " << lab_.certs().caFile() << "\n"
        << "reconnect_min_ms 50\n"
        << "reconnect_max_ms 400\n";
    for (size_t server = 0; server < servers_.size(); ++server) {
        out << "nats_url " << serverUrl(server) << "\n";
    }
    if (anyPeer) {
        out << "peer *\n";
    } else {
        // Stops at systems_, so the server namespaces are never named as peers. With alpha, beta
        // and gamma, system 0 gets beta and gamma.
        for (size_t peer = 0; peer < systems_; ++peer) {
            if (peer != system) {
                out << "peer " << lab_.name(peer) << "\n";
            }
        }
    }
    out << extra;
    return path;
}

std::vector<std::string> NatsTest::routerEnvironment() {
    // Under ThreadSanitizer: what it sees inside the NATS client's own
    // libraries is theirs (the file says why).
    std::vector<std::string> env;
    const char* source = std::getenv("ZV_SOURCE_DIR");
    if (source != nullptr) {
        const char* options = std::getenv("TSAN_OPTIONS");
        // Options already set are kept, and the suppressions follow after a space. Without
        // ZV_SOURCE_DIR the list stays empty.
        env.push_back(std::string("TSAN_OPTIONS=") + (options != nullptr ? options : "") +
                      " suppressions=" + source + "/tests/router/nats_client_tsan.supp");
    }
    return env;
}

// A failed assertion returns only from this function, so a caller that must not go on has to check
// HasFatalFailure.
void NatsTest::startNatsRouter(size_t system, const std::string& config) {
    LabProcess* router = lab_.startRouter(system, config, -1, routerEnvironment());
    ASSERT_NE(router, nullptr);
    ASSERT_TRUE(router->waitStderr("nats connected to"))
        << lab_.name(system) << "'s router never connected";
}

// Starts from the configuration file on disk, so a test may edit that file between a stop and a
// restart. The slot is replaced only once the server is ready; after a failure it still holds the
// earlier process.
bool NatsTest::startServer(size_t server) {
    auto process = std::make_unique<LabProcess>();
    std::string error;
    if (!process->start(lab_.net().netns(serverNamespace(server)),
                        {natsServerProgram(), "-c", serverConfigs_[server]}, {}, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    if (!process->waitStderr("Server is ready")) {
        ADD_FAILURE() << "NATS server " << server << " did not start";
        for (const std::string& line : process->stderrLines()) {
            ADD_FAILURE() << line;
        }
        return false;
    }
    servers_[server] = std::move(process);
    return true;
}

void NatsTest::stopServer(size_t server, int signal) {
    if (servers_[server]) {
        servers_[server]->signal(signal);
        // Waiting for the exit frees the port before a restart. The ended process stays in its
        // slot until startServer replaces it.
        servers_[server]->wait();
    }
}

void NatsTest::startFleet(const std::vector<std::string>& systems, size_t servers,
                          const std::string& extra, const std::vector<size_t>& anyPeer) {
    // serverNamespace adds this count to the server's index: with two systems, server 0 is in
    // namespace 2.
    systems_ = systems.size();
    std::vector<std::string> names = systems;
    for (size_t i = 0; i < servers; ++i) {
        names.push_back("nats-" + std::to_string(i));
    }
    std::string error;
    ASSERT_TRUE(lab_.create(names, &error)) << error;
    servers_.resize(servers);
    const TestCertificates& certs = lab_.certs();
    for (size_t i = 0; i < servers; ++i) {
        const std::string file = "nats-" + std::to_string(i) + "-server";
        // The address is passed along with the name because serverUrl gives routers an address to
        // dial.
        ASSERT_TRUE(
            lab_.certs().issue(file, "nats-" + std::to_string(i), false, &error, serverAddress(i)))
            << error;
        const std::string path = certs.directory() + "/" + file + ".conf";
        // The server's own certificate is issued even when another is presented, so a test can put
        // it into the configuration later.
        const std::string presented = serverCertificate_.empty() ? file : serverCertificate_;
        std::ofstream out(path);
        out << "server_name: nats-" << i << "\n"
            << "listen: " << serverAddress(i) << ":" << kNatsPort << "\n"
            << "tls {\n"
            << "  cert_file: \"" << certs.certificate(presented) << "\"\n"
            << "  key_file: \"" << certs.key(presented) << "\"\n"
            << "  ca_file: \"" << certs.caFile() << "\"\n"
            << "  verify_and_map: true\n"
            << "}\n"
            << "authorization {\n  users = [\n";
        for (const std::string& system : systems) {
            // The star stands for exactly one token: alpha may publish kadzv32.to.beta.from.alpha
            // but nothing that ends in another system's name.
            out << "    { user: \"" << system << "\", permissions: {\n"
                << "        publish: { allow: [\"kadzv32.to.*.from." << system << "\"] }\n"
                << "        subscribe: { allow: [\"kadzv32.to." << system << ".from.*\"] }\n"
                << "    } }\n";
        }
        out << "  ]\n}\n";
        if (servers > 1) {
            out << "cluster {\n  name: kadzv32-lab\n  listen: " << serverAddress(i) << ":"
                << kNatsRoutePort << "\n  routes: [\n";
            for (size_t other = 0; other < servers; ++other) {
                if (other != i) {
                    out << "    nats-route://" << serverAddress(other) << ":" << kNatsRoutePort
                        << "\n";
                }
            }
            out << "  ]\n}\n";
        }
        serverConfigs_.push_back(path);
    }
    for (size_t i = 0; i < servers; ++i) {
        ASSERT_TRUE(startServer(i));
    }
    if (servers > 1) {
        // Every member routed to every other before the routers come: then
        // an interest anywhere is known everywhere.
        for (size_t i = 0; i < servers; ++i) {
            // The index only counts: among three servers, each is waited on twice, once per other
            // member.
            for (size_t other = 1; other < servers; ++other) {
                ASSERT_TRUE(servers_[i]->waitStderr("Route connection created"))
                    << "NATS server " << i << " is not routed to all the others";
            }
        }
    }
    for (size_t i = 0; i < systems.size(); ++i) {
        const bool any = std::find(anyPeer.begin(), anyPeer.end(), i) != anyPeer.end();
        // With a foreign certificate the router is not expected to connect, so waiting for that
        // would fail the test; only its start is checked.
        if (!serverCertificate_.empty()) {
            ASSERT_NE(lab_.startRouter(i, writeNatsConfig(i, extra, any), -1, routerEnvironment()),
                      nullptr);
            continue;
        }
        startNatsRouter(i, writeNatsConfig(i, extra, any));
        if (HasFatalFailure()) {
            return;
        }
    }
}

// A router without a connection shows server=-, which matches no address, so the result is -1.
// Other status lines can share the prefix, so a line without a match does not end the search.
int NatsTest::connectedServer(size_t system) {
    std::stringstream text(lab_.status(system));
    std::string line;
    while (std::getline(text, line)) {
        if (line.rfind("carrier nats ", 0) != 0) {
            continue;
        }
        const std::string url = wordOf(line, "server");
        for (size_t i = 0; i < servers_.size(); ++i) {
            // The colon keeps an address ending in .1 from matching one ending in .10.
            if (url.find(serverAddress(i) + ":") != std::string::npos) {
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

}  // namespace zv::routertest
