// Systems whose routers carry buffers through NATS servers started by the
// test (carrier nats): the routers only dial out; test hosts carry packets
// there and back byte for byte; the answering side's prompt names the
// calling system; a system that publishes as another is refused by the
// server and nothing is delivered; buffers that are not well formed are
// dropped and counted; a server restarted, or a cluster member killed, in
// the middle of a transfer costs resends or ends it with a delivery error,
// never altered data.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "messaging/zvipcd/nats_credentials.h"
#include "tests/router/nats_lab.h"

namespace zv::routertest {
namespace {

constexpr size_t kAlpha = 0;
constexpr size_t kBeta = 1;
constexpr size_t kGamma = 2;

// Beta takes any system (`peer *`): alpha reaches it without being named.
TEST_F(NatsTest, PacketsThereAndBackByteExact) {
    startFleet({"alpha", "beta"}, 1, "", {kBeta});
    const std::string there = "mixed:1-6000:31*60";
    const std::string back = "mixed:1-6000:32*60";
    auto beta = answering(kBeta, {"recv=" + there, "send=" + back, "wait", "close"});
    auto alpha = host(
        kAlpha, {"open=caller,beta::answer", "send=" + there, "recv=" + back, "info", "close"});
    expectOk(*alpha, "alpha");
    ASSERT_TRUE(beta->waitStdout(" wait"));
    ASSERT_TRUE(beta->writeLine("go"));
    expectOk(*beta, "beta");

    // Neither router listens on anything but its local names.
    const std::string status = lab_.status(kAlpha);
    EXPECT_NE(status.find("carrier nats state=connected server=" + serverUrl(0)), std::string::npos)
        << status;
    EXPECT_EQ(status.find("listen"), std::string::npos) << status;
    EXPECT_GT(statusValue(kAlpha, "published"), 0);
    EXPECT_GT(statusValue(kAlpha, "net_in"), 0);
    EXPECT_EQ(statusValue(kAlpha, "malformed"), 0);
    EXPECT_GT(statusValue(kBeta, "sent", "peer alpha"), 0);
    const std::string betaStatus = lab_.status(kBeta);
    EXPECT_NE(betaStatus.find("peer alpha subject=kadzv32.to.alpha.from.beta admitted=any"),
              std::string::npos)
        << betaStatus;
}

struct NatsPromptCase {
    const char* label;
    const char* calledAs;  // how the calling side writes the answering system
};

// Listed by its case name, not by its bytes.
void PrintTo(const NatsPromptCase& c, std::ostream* out) {
    *out << c.label;
}

class NatsPromptTest : public NatsTest, public ::testing::WithParamInterface<NatsPromptCase> {};

TEST_P(NatsPromptTest, AnsweringSideSeesTheCallingSystem) {
    startFleet({"alpha", "beta"}, 1);
    std::vector<std::string> env = recorded("beta");
    env.push_back("WZVIPC_FEATURES=16");
    env.push_back("ZV_PROMPT=script:yes");
    auto beta = answering(kBeta, {"recv=hex:0102030405", "wait", "close"}, env);
    auto alpha = host(kAlpha, {std::string("open=caller,") + GetParam().calledAs + "::answer",
                               "send=hex:0102030405", "close"});
    expectOk(*alpha, "alpha");
    ASSERT_TRUE(beta->waitStdout(" wait"));
    ASSERT_TRUE(beta->writeLine("go"));
    expectOk(*beta, "beta");
    const std::vector<std::string> senders = inboundSenders("beta");
    ASSERT_FALSE(senders.empty());
    for (const std::string& sender : senders) {
        EXPECT_EQ(sender, "alpha::caller");
    }
}

INSTANTIATE_TEST_SUITE_P(Spellings, NatsPromptTest,
                         ::testing::Values(NatsPromptCase{"Lower", "beta"},
                                           NatsPromptCase{"Upper", "BETA"}),
                         [](const ::testing::TestParamInfo<NatsPromptCase>& info) {
                             return info.param.label;
                         });

// Gamma holds a certificate of the lab (the server knows it as gamma) and
// publishes as beta, then as itself: the server refuses the first, so the
// first buffer alpha's node sees is gamma's own.
TEST_F(NatsTest, PublishingAsAnotherSystemIsRefusedByTheServer) {
    startFleet({"alpha", "beta", "gamma"}, 1, "max_buffer 4096\n");
    auto answer = node(kAlpha, "answer");
    ASSERT_TRUE(answer);
    LabProcess intruder;
    std::string error;
    const TestCertificates& certs = lab_.certs();
    ASSERT_TRUE(intruder.start(
        lab_.net().netns(kGamma),
        {RouterLab::testProgram("router_nats_peer"), serverUrl(0), certs.certificate("gamma"),
         certs.key("gamma"), certs.caFile(),
         // as beta: refused
         "kadzv32.to.alpha.from.beta", "valid:intruder:answer",
         // not a subject a router uses, not its own inbox: refused
         "kadzv32.to.alpha.from.*", "valid:intruder:answer",
         // its own name, but nothing a router would send: dropped by alpha
         "kadzv32.to.alpha.from.gamma", "garbage", "kadzv32.to.alpha.from.gamma", "zeros:5000",
         // well formed, from itself
         "kadzv32.to.alpha.from.gamma", "valid:intruder:answer"},
        {}, &error))
        << error;
    auto forged = intruder.waitStdout("kadzv32.to.alpha.from.beta");
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->rfind("refused ", 0), 0u) << *forged;
    EXPECT_NE(forged->find("Permissions Violation"), std::string::npos) << *forged;
    auto wildcard = intruder.waitStdout("kadzv32.to.alpha.from.*");
    ASSERT_TRUE(wildcard);
    EXPECT_EQ(wildcard->rfind("refused ", 0), 0u) << *wildcard;
    for (int i = 0; i < 3; ++i) {
        auto own = intruder.waitStdout("kadzv32.to.alpha.from.gamma");
        ASSERT_TRUE(own);
        EXPECT_EQ(own->rfind("published ", 0), 0u) << *own;
    }
    auto got = answer->waitStdout("recv kind=0");
    ASSERT_TRUE(got);
    EXPECT_EQ(wordOf(*got, "from"), "gamma::intruder");
    EXPECT_EQ(wordOf(*got, "corr"), "4242");
    EXPECT_EQ(statusValue(kAlpha, "net_in"), 1);
    EXPECT_EQ(statusValue(kAlpha, "received", "peer beta"), 0);
    EXPECT_EQ(statusValue(kAlpha, "malformed"), 1);
    EXPECT_EQ(statusValue(kAlpha, "oversized"), 1);
    intruder.closeInput();
    EXPECT_EQ(intruder.wait(), 0);
}

// A router that may reach only beta drops what a system it does not name
// sends it, though the server carried it.
TEST_F(NatsTest, SystemNotNamedAsPeerIsRefused) {
    startFleet({"alpha", "beta", "gamma"}, 1);
    // Alpha again, naming beta only.
    const std::string config = lab_.certs().directory() + "/alpha-beta-only.conf";
    {
        std::ofstream out(config);
        std::ifstream in(writeNatsConfig(kAlpha, "", false));
        std::string line;
        while (std::getline(in, line)) {
            if (line != "peer gamma") {
                out << line << "\n";
            }
        }
    }
    startNatsRouter(kAlpha, config);
    auto answer = node(kAlpha, "answer");
    ASSERT_TRUE(answer);
    LabProcess intruder;
    std::string error;
    const TestCertificates& certs = lab_.certs();
    ASSERT_TRUE(intruder.start(lab_.net().netns(kGamma),
                               {RouterLab::testProgram("router_nats_peer"), serverUrl(0),
                                certs.certificate("gamma"), certs.key("gamma"), certs.caFile(),
                                "kadzv32.to.alpha.from.gamma", "valid:intruder:answer"},
                               {}, &error))
        << error;
    auto sent = intruder.waitStdout("kadzv32.to.alpha.from.gamma");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->rfind("published ", 0), 0u) << *sent;
    // Beta's buffer after gamma's: once it is in, gamma's has been judged.
    auto beta = node(kBeta, "caller");
    ASSERT_TRUE(beta);
    send(*beta, "send 0 alpha::answer 1 7 hex:01");
    auto got = answer->waitStdout("recv kind=0");
    ASSERT_TRUE(got);
    EXPECT_EQ(wordOf(*got, "from"), "beta::caller");
    EXPECT_EQ(statusValue(kAlpha, "refused"), 1);
    EXPECT_EQ(statusValue(kAlpha, "net_in"), 1);
    intruder.closeInput();
    intruder.wait();
}

// The transfer of TransportTest.RouterRestartedMidTransfer, with the server
// (or, in a cluster of three, the member alpha is connected to) going away
// in the middle of it instead of a router.
struct OutageCase {
    const char* label;
    size_t servers;
    int signal;
};

// Listed by its case name, not by its bytes.
void PrintTo(const OutageCase& c, std::ostream* out) {
    *out << c.label;
}

class NatsOutageTest : public NatsTest, public ::testing::WithParamInterface<OutageCase> {};

TEST_P(NatsOutageTest, TransferGoesOnOrEndsWithADeliveryError) {
    const OutageCase& outage = GetParam();
    startFleet({"alpha", "beta"}, outage.servers);
    const std::string first = "rand:1-3000:41*80";
    const std::string second = "mixed:1-3000:42*200";
    const std::vector<std::string> timeouts{"WZVIPC_TIMEOUT_MS=1500"};
    auto beta = answering(
        kBeta, {"recv=" + first, "recv=" + second, "send=hex:CC", "wait", "close"}, timeouts);
    auto alpha = host(kAlpha,
                      {"open=caller,beta::answer", "send=" + first, "wait", "send=" + second,
                       "recv=hex:CC", "close"},
                      timeouts);
    ASSERT_TRUE(alpha->waitStdout(" wait"));
    const int victim = connectedServer(kAlpha);
    ASSERT_GE(victim, 0);
    stopServer(static_cast<size_t>(victim), outage.signal);
    ASSERT_TRUE(alpha->writeLine("go"));
    if (outage.servers == 1) {
        ASSERT_TRUE(startServer(static_cast<size_t>(victim)));
    }
    auto last = alpha->waitStdout("step=5 recv");
    ASSERT_TRUE(last) << "the transfer neither went on nor ended";
    const std::string status = wordOf(*last, "status");
    ASSERT_TRUE(status == "TRANSP_OK" || status == "TRANSP_ERROR_DELIVERY") << *last;
    if (status == "TRANSP_OK") {
        ASSERT_TRUE(beta->waitStdout(" wait"));
        ASSERT_TRUE(beta->writeLine("go"));
        expectOk(*beta, "beta");
        expectOk(*alpha, "alpha");
    }
    for (const std::string& line : beta->stdoutLines()) {
        EXPECT_EQ(line.find("result=fail"), std::string::npos) << line;
    }
    if (outage.servers > 1 && status == "TRANSP_OK") {
        // Alpha went on through another member.
        const int now = connectedServer(kAlpha);
        EXPECT_GE(now, 0);
        EXPECT_NE(now, victim);
    }
}

INSTANTIATE_TEST_SUITE_P(Outages, NatsOutageTest,
                         ::testing::Values(OutageCase{"ServerRestarted", 1, SIGTERM},
                                           OutageCase{"ServerKilledAndRestarted", 1, SIGKILL},
                                           OutageCase{"ClusterMemberKilled", 3, SIGKILL}),
                         [](const ::testing::TestParamInfo<OutageCase>& info) {
                             return info.param.label;
                         });

// A server that shows a certificate of the lab's CA for another name (here
// a system's) is no server of the configured URL: the router does not
// connect to it, says why, and once the server shows its own certificate
// the router connects after its back-off.
TEST_F(NatsTest, ServerWithACertificateForAnotherNameIsRefused) {
    // Alpha alone, so that the server's failed handshake is alpha's; the
    // server shows alpha's own certificate.
    serverCertificate_ = "alpha";
    startFleet({"alpha"}, 1, "", {kAlpha});
    ASSERT_TRUE(lab_.router(kAlpha)->waitStderr("system alpha carrier nats"));
    ASSERT_TRUE(server(0)->waitStderr("TLS handshake error"));
    const std::string status = lab_.status(kAlpha);
    EXPECT_EQ(status.find("state=connected"), std::string::npos) << status;
    EXPECT_NE(status.find("server=-"), std::string::npos) << status;
    EXPECT_NE(status.find("carrier nats last_error="), std::string::npos) << status;
    for (const std::string& line : lab_.router(kAlpha)->stderrLines()) {
        EXPECT_EQ(line.find("nats connected"), std::string::npos) << line;
    }

    // The server's own certificate, and the same router.
    std::string config;
    {
        std::ifstream in(serverConfigs_[0]);
        std::stringstream text;
        text << in.rdbuf();
        config = text.str();
    }
    const TestCertificates& certs = lab_.certs();
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {certs.certificate("alpha"), certs.certificate("nats-0-server")},
             {certs.key("alpha"), certs.key("nats-0-server")}}) {
        config.replace(config.find(from), from.size(), to);
    }
    std::ofstream(serverConfigs_[0]) << config;
    stopServer(0, SIGTERM);
    ASSERT_TRUE(startServer(0));
    ASSERT_TRUE(lab_.router(kAlpha)->waitStderr("nats connected to " + serverUrl(0)));
    EXPECT_EQ(connectedServer(kAlpha), 0);
}

// Systems identified by user nkeys (nats_credentials) instead of client
// certificates: the server checks each router's signature with the public
// key it was given for that user, and the permissions hold as before.
TEST_F(NatsTest, NkeyUsersCarryBuffers) {
    std::string error;
    ASSERT_TRUE(lab_.create({"alpha", "beta", "nats-0"}, &error)) << error;
    systems_ = 2;
    servers_.resize(1);
    TestCertificates& certs = lab_.certs();
    ASSERT_TRUE(certs.issue("nats-0-server", "nats-0", false, &error, serverAddress(0))) << error;
    const std::string serverConfig = certs.directory() + "/nkey-server.conf";
    std::ofstream server(serverConfig);
    server << "listen: " << serverAddress(0) << ":" << kNatsPort << "\n"
           << "tls {\n  cert_file: \"" << certs.certificate("nats-0-server") << "\"\n"
           << "  key_file: \"" << certs.key("nats-0-server") << "\"\n}\n"
           << "authorization {\n  users = [\n";
    for (size_t system : {kAlpha, kBeta}) {
        uint8_t raw[32];
        std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(raw), 32);
        const std::string seed = zvipcd::userSeedText(raw);
        std::string publicKey;
        ASSERT_TRUE(zvipcd::userPublicKey(seed, &publicKey));
        const std::string name = lab_.name(system);
        const std::string seedFile = certs.directory() + "/" + name + ".nk";
        std::ofstream(seedFile) << seed << "\n";
        ::chmod(seedFile.c_str(), 0600);
        server << "    { nkey: \"" << publicKey << "\", permissions: {\n"
               << "        publish: { allow: [\"kadzv32.to.*.from." << name << "\"] }\n"
               << "        subscribe: { allow: [\"kadzv32.to." << name << ".from.*\"] } } }\n";
        const std::string config = certs.directory() + "/" + name + "-nkey.conf";
        std::ofstream(config) << "system " << name << "\ncarrier nats\nnats_url " << serverUrl(0)
                              << "\nnats_credentials " << seedFile << "\nca " << certs.caFile()
                              << "\npeer " << lab_.name(1 - system) << "\n";
    }
    server << "  ]\n}\n";
    server.close();
    serverConfigs_.push_back(serverConfig);
    ASSERT_TRUE(startServer(0));
    for (size_t system : {kAlpha, kBeta}) {
        startNatsRouter(system, certs.directory() + "/" + lab_.name(system) + "-nkey.conf");
        ASSERT_FALSE(HasFatalFailure());
    }
    auto caller = node(kAlpha, "caller");
    auto answer = node(kBeta, "answer", true);
    ASSERT_TRUE(caller && answer);
    send(*caller, "send 0 beta::answer 3 99 hex:c0ffee");
    auto got = answer->waitStdout("recv kind=0");
    ASSERT_TRUE(got);
    EXPECT_EQ(wordOf(*got, "from"), "alpha::caller");
    EXPECT_EQ(wordOf(*got, "first"), "C0FFEE");
    auto reply = caller->waitStdout("recv kind=1");
    ASSERT_TRUE(reply);
    EXPECT_EQ(wordOf(*reply, "from"), "beta::answer");
    EXPECT_EQ(wordOf(*reply, "corr"), "99");
}

// A credentials file that holds no credentials: the router says so and does
// not start (nothing of the file appears in the log).
TEST_F(NatsTest, CredentialsFileWithoutCredentialsStopsTheStart) {
    std::string error;
    ASSERT_TRUE(lab_.create({"alpha", "nats-0"}, &error)) << error;
    const std::string file = lab_.certs().directory() + "/alpha.creds";
    std::ofstream(file) << "password hunter2\n";
    const std::string config = lab_.certs().directory() + "/alpha-creds.conf";
    std::ofstream(config) << "system alpha\ncarrier nats\nnats_url tls://" << lab_.net().address(1)
                          << ":4222\nnats_credentials " << file << "\nca " << lab_.certs().caFile()
                          << "\npeer beta\n";
    LabProcess* router = lab_.startRouter(kAlpha, config, -1, routerEnvironment());
    ASSERT_NE(router, nullptr);
    auto line = router->waitStderr("cannot start");
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("holds neither NATS user credentials"), std::string::npos) << *line;
    EXPECT_EQ(router->wait(), 1);
    for (const std::string& each : router->stderrLines()) {
        EXPECT_EQ(each.find("hunter2"), std::string::npos) << each;
    }
}

// The shipped server configuration, and the one docs/router.md shows, with
// the lab's certificate files in place of their paths, are ones nats-server
// takes.
TEST_F(NatsTest, SampleServerConfigurationsAreValid) {
    const char* source = std::getenv("ZV_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    TestCertificates& certs = lab_.certs();
    std::string error;
    ASSERT_TRUE(certs.create(&error)) << error;
    ASSERT_TRUE(certs.issue("nats-a", "nats-a.example.net", false, &error)) << error;
    std::vector<std::string> configs;
    {
        std::ifstream in(std::string(source) + "/messaging/zvipcd/nats-server.conf.sample");
        ASSERT_TRUE(in);
        std::stringstream text;
        text << in.rdbuf();
        configs.push_back(text.str());
    }
    {
        std::ifstream doc(std::string(source) + "/docs/router.md");
        ASSERT_TRUE(doc);
        std::string line;
        std::string block;
        bool inBlock = false;
        while (std::getline(doc, line)) {
            if (line.rfind("```", 0) == 0) {
                if (inBlock && block.rfind("listen: ", 0) == 0) {
                    configs.push_back(block);
                }
                inBlock = !inBlock;
                block.clear();
            } else if (inBlock) {
                block += line + "\n";
            }
        }
    }
    ASSERT_EQ(configs.size(), 2u);
    const std::vector<std::pair<std::string, std::string>> paths{
        {"/etc/nats/nats-a.crt", certs.certificate("nats-a")},
        {"/etc/nats/nats-a.key", certs.key("nats-a")},
        {"/etc/nats/ca.crt", certs.caFile()}};
    for (std::string& config : configs) {
        for (const auto& [from, to] : paths) {
            for (size_t at = config.find(from); at != std::string::npos; at = config.find(from)) {
                config.replace(at, from.size(), to);
            }
        }
        const std::string path = certs.directory() + "/nats-server.conf";
        std::ofstream(path) << config;
        std::string output;
        EXPECT_EQ(runProgram({serverProgram(), "-t", "-c", path}, &output), 0) << output << config;
    }
}

}  // namespace
}  // namespace zv::routertest
