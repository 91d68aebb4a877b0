// The router's configuration file: what it takes and what it turns away.
#include <gtest/gtest.h>

#include <fstream>

#include "messaging/zvipcd/config.h"

namespace zv::zvipcd {
namespace {

const std::string kBase =
    "system alpha\n"
    "listen 10.0.0.1 7411\n"
    "certificate /etc/a.crt\n"
    "key /etc/a.key\n"
    "ca /etc/ca.crt\n"
    "peer beta 10.0.0.2 7411\n";

TEST(RouterConfigTest, ReadsEverySetting) {
    RouterConfig config;
    std::string error;
    // The text around the base covers layout too: a comment line, a blank line, spaces before the
    // first setting and a line ending in CR LF must all be taken without leaving traces in the
    // values.
    ASSERT_TRUE(parseConfig("# comment\n\n  " + kBase +
                                "peer Gamma fd00::3 7412\r\n"
                                "max_buffer 1048576\nping_interval_ms 100\npeer_timeout_ms 300\n"
                                "reconnect_min_ms 10\nreconnect_max_ms 20\n",
                            &config, &error))
        << error;
    EXPECT_EQ(config.system, "alpha");
    EXPECT_EQ(config.listen.address, "10.0.0.1");
    EXPECT_EQ(config.listen.port, 7411);
    EXPECT_EQ(config.certificateFile, "/etc/a.crt");
    EXPECT_EQ(config.keyFile, "/etc/a.key");
    EXPECT_EQ(config.caFile, "/etc/ca.crt");
    ASSERT_EQ(config.peers.size(), 2u);
    // The peer keeps the spelling and the position it has in the file; beta from the base text is
    // entry 0.
    EXPECT_EQ(config.peers[1].name, "Gamma");
    EXPECT_EQ(config.peers[1].endpoint.address, "fd00::3");
    EXPECT_EQ(config.peers[1].endpoint.port, 7412);
    EXPECT_EQ(config.maxBuffer, 1048576u);
    EXPECT_EQ(config.pingIntervalMs, 100u);
    EXPECT_EQ(config.peerTimeoutMs, 300u);
    EXPECT_EQ(config.reconnectMinMs, 10u);
    EXPECT_EQ(config.reconnectMaxMs, 20u);
    // The lookup ignores case, so GAMMA finds the peer written as Gamma and gives its index, 1. A
    // name that is not listed gives -1, which a caller must check before using the result as an
    // index.
    EXPECT_EQ(findPeer(config, "GAMMA"), 1);
    EXPECT_EQ(findPeer(config, "delta"), -1);
}

TEST(RouterConfigTest, DefaultsWhenNotGiven) {
    RouterConfig config;
    std::string error;
    ASSERT_TRUE(parseConfig(kBase, &config, &error)) << error;
    // 16u << 20 is 16777216 bytes, or 16 MiB.
    EXPECT_EQ(config.maxBuffer, 16u << 20);
    EXPECT_EQ(config.pingIntervalMs, 5000u);
    // The defaults have to satisfy the same order rules as given values: the timeout of 15000 lies
    // above the ping interval of 5000, and the shortest reconnect delay of 250 below the longest
    // of 30000.
    EXPECT_EQ(config.peerTimeoutMs, 15000u);
    EXPECT_EQ(config.reconnectMinMs, 250u);
    EXPECT_EQ(config.reconnectMaxMs, 30000u);
}

// A text that must be refused, with the words that show it was refused for the intended reason and
// not for some other fault in it.
struct BadConfig {
    const char* label;
    std::string text;
    const char* error;  // a part of the message
};

// Listed by its case name, not by its bytes.
void PrintTo(const BadConfig& c, std::ostream* out) {
    *out << c.label;
}

class RouterConfigRejectTest : public ::testing::TestWithParam<BadConfig> {};

TEST_P(RouterConfigRejectTest, Rejected) {
    RouterConfig config;
    // The marker shows that a refused text leaves the caller's system name alone. Many cases carry
    // a valid system line before the bad one, so a parser that stored values straight into config
    // as it read them would fail here.
    config.system = "untouched";
    std::string error;
    EXPECT_FALSE(parseConfig(GetParam().text, &config, &error));
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    EXPECT_EQ(config.system, "untouched");
}

// Cases that hold just one bad line, such as HostName, also lack the required settings, so a fault
// in a line must be reported ahead of a missing setting. PortHigh is one above 65535, the largest
// port. NulByte passes its length, 11, because a plain C string would end at the zero byte and
// lose the rest. TooLarge is one long comment, so nothing but its size can be the reason.
// BackoffOrder and TimeoutBelowPing use numbers that conflict only as a pair: 500 with 100, and
// 500 with 400.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouterConfigRejectTest,
    ::testing::Values(
        BadConfig{"Empty", "", "missing setting: system"},
        BadConfig{"NoPeer", "system a\nlisten 1.2.3.4 1\ncertificate c\nkey k\nca ca\n",
                  "missing setting: peer"},
        BadConfig{"NoKey", "system a\nlisten 1.2.3.4 1\ncertificate c\nca ca\npeer b 1.2.3.5 1\n",
                  "missing setting: key"},
        BadConfig{"UnknownKey", kBase + "plaintext yes\n", "line 7: unknown setting"},
        BadConfig{"PskIsNoSetting", kBase + "psk /etc/psk\n", "unknown setting"},
        BadConfig{"SystemTwice", kBase + "system beta\n", "system given twice"},
        BadConfig{"ListenTwice", kBase + "listen 10.0.0.1 7412\n", "listen given twice"},
        BadConfig{"KeyTwice", kBase + "key /x\n", "key given twice"},
        BadConfig{"HostName", "listen localhost 7411\n", "numeric"},
        BadConfig{"PortZero", "listen 10.0.0.1 0\n", "port"},
        BadConfig{"PortHigh", "listen 10.0.0.1 65536\n", "port"},
        BadConfig{"PortSigned", "listen 10.0.0.1 +80\n", "port"},
        BadConfig{"NameWithColon", "system a:b\n", "usable system name"},
        BadConfig{"NameTooLong", "system " + std::string(256, 'a') + "\n", "usable system name"},
        BadConfig{"PeerTwiceAnyCase", kBase + "peer BETA 10.0.0.3 1\n", "peer named twice"},
        BadConfig{"PeerIsSelf", kBase + "peer ALPHA 10.0.0.3 1\n", "own name"},
        BadConfig{"PeerShort", kBase + "peer gamma 10.0.0.3\n", "NAME ADDRESS PORT"},
        BadConfig{"PathWithSpace", "certificate /a b\n", "one path"},
        BadConfig{"ControlByte", "system a\x01\n", "control character"},
        BadConfig{"NulByte", std::string("system a\0b\n", 11), "control character"},
        BadConfig{"NumberRange", kBase + "max_buffer 300000000\n", "max_buffer takes"},
        BadConfig{"NumberText", kBase + "ping_interval_ms soon\n", "ping_interval_ms takes"},
        BadConfig{"BackoffOrder", kBase + "reconnect_min_ms 500\nreconnect_max_ms 100\n",
                  "reconnect_min_ms"},
        BadConfig{"TimeoutBelowPing", kBase + "ping_interval_ms 500\npeer_timeout_ms 400\n",
                  "peer_timeout_ms"},
        BadConfig{"TooLarge", std::string(kMaxConfigBytes + 1, '#'), "larger than 1 MiB"}),
    [](const ::testing::TestParamInfo<BadConfig>& info) { return info.param.label; });

TEST(RouterConfigTest, TooManyPeers) {
    std::string text = kBase;
    // The base already names beta, so counting from 1 adds kMaxPeers - 1 peers and lands exactly
    // on the limit. They all share one address and port, which is allowed; only names have to
    // differ.
    for (size_t i = 1; i < kMaxPeers; ++i) {
        text += "peer p" + std::to_string(i) + " 10.0.0.9 1\n";
    }
    RouterConfig config;
    std::string error;
    ASSERT_TRUE(parseConfig(text, &config, &error)) << error;
    // The same text with one more peer must fail, which pins the limit from both sides.
    EXPECT_FALSE(parseConfig(text + "peer one-more 10.0.0.9 1\n", &config, &error));
    EXPECT_NE(error.find("too many peers"), std::string::npos) << error;
}

TEST(RouterConfigTest, MissingFileNamed) {
    RouterConfig config;
    std::string error;
    EXPECT_FALSE(loadConfig("/nonexistent/zvipcd.conf", &config, &error));
    // The message has to carry the path, so that a user can see which file was tried.
    EXPECT_NE(error.find("/nonexistent/zvipcd.conf"), std::string::npos);
}

TEST(RouterConfigTest, TrailingCommentsAreComments) {
    RouterConfig config;
    std::string error;
    // A '#' opens a comment at the start of a word, whether a space or a tab comes before it, and
    // the comment may be empty, as after the certificate path.
    ASSERT_TRUE(
        parseConfig("system alpha   # this system\n"
                    "listen 10.0.0.1 7411\t# where peers connect\n"
                    "certificate /etc/a#1.crt #\n"
                    "key /etc/a.key\nca /etc/ca.crt\n"
                    "peer beta 10.0.0.2 7411 # one peer\n",
                    &config, &error))
        << error;
    EXPECT_EQ(config.system, "alpha");
    EXPECT_EQ(config.listen.port, 7411);
    EXPECT_EQ(config.certificateFile, "/etc/a#1.crt");  // '#' inside a word is no comment
    ASSERT_EQ(config.peers.size(), 1u);
    // Without a carrier line the router uses the direct carrier.
    EXPECT_EQ(config.carrier, CarrierKind::kDirect);
}

const std::string kNats =
    "system desk42\n"
    "carrier nats\n"
    "nats_url tls://10.0.0.1:4222\n"
    "certificate /etc/a.crt\n"
    "key /etc/a.key\n"
    "ca /etc/ca.crt\n"
    "peer console-1\n";

TEST(RouterConfigTest, ReadsTheNatsCarrier) {
    RouterConfig config;
    std::string error;
    // nats_url may be repeated: the second adds a server to the list in file order, where a second
    // system or carrier line is refused as given twice.
    ASSERT_TRUE(parseConfig(kNats + "nats_url tls://nats-b.example:4222\npeer Desk_7\n"
                                    "nats_credentials /etc/desk42.creds\n",
                            &config, &error))
        << error;
    EXPECT_EQ(config.carrier, CarrierKind::kNats);
    EXPECT_EQ(config.natsUrls,
              (std::vector<std::string>{"tls://10.0.0.1:4222", "tls://nats-b.example:4222"}));
    // TLS is on although the text has no nats_tls line; it takes an explicit "nats_tls off" to
    // disable it.
    EXPECT_TRUE(config.natsTls);
    EXPECT_FALSE(config.anyPeer);
    EXPECT_EQ(config.natsCredentialsFile, "/etc/desk42.creds");
    ASSERT_EQ(config.peers.size(), 2u);
    EXPECT_EQ(config.peers[1].name, "Desk_7");
    // A peer on this carrier has no endpoint of its own, so code that reads the address must
    // expect it to be empty.
    EXPECT_TRUE(config.peers[1].endpoint.address.empty());
}

TEST(RouterConfigTest, NatsVariantsAccepted) {
    // Here a credentials file stands in for the certificate and key, while ca is still given. The
    // server address is IPv6 in brackets, which keep its colons apart from the one before the
    // port.
    const std::string any =
        "system d1\ncarrier nats\nnats_url tls://[fd00::1]:4222\nca /c\npeer *\n"
        "nats_credentials /etc/d1.creds\n";
    const std::string plain =
        "system d1\ncarrier nats\nnats_tls off\nnats_url nats://127.0.0.1:4222\n"
        "nats_url nats://[::1]:4223\npeer d2\n";
    for (const std::string& text : {any, plain}) {
        RouterConfig config;
        std::string error;
        EXPECT_TRUE(parseConfig(text, &config, &error)) << error << "\n" << text;
    }
    RouterConfig config;
    std::string error;
    ASSERT_TRUE(parseConfig(any, &config, &error));
    EXPECT_TRUE(config.anyPeer);
    // "peer *" sets the anyPeer flag and adds no entry, so an empty peer list does not mean that
    // no peer is configured.
    EXPECT_TRUE(config.peers.empty());
    // The config still holds the values of the text before, so this also shows that a later parse
    // replaces the TLS setting.
    ASSERT_TRUE(parseConfig(plain, &config, &error));
    EXPECT_FALSE(config.natsTls);
}

TEST(RouterConfigTest, SubjectTokens) {
    // Letters of either case, digits, '-' and '_' are taken, and a single character is enough.
    for (const char* good : {"a", "DESK42", "desk-42_b", "0"}) {
        EXPECT_TRUE(isSubjectToken(good)) << good;
    }
    // In NATS subjects '.' separates tokens, while '*' and '>' are wildcards. The accented letter
    // is refused as well, since only ASCII letters count.
    for (const char* bad : {"", "a.b", "a*", ">", "a b", "é", "a/b", "a\x01"}) {
        EXPECT_FALSE(isSubjectToken(bad)) << bad;
    }
    // The longest token is 255 characters; the next length up is refused.
    EXPECT_TRUE(isSubjectToken(std::string(255, 'a')));
    EXPECT_FALSE(isSubjectToken(std::string(256, 'a')));
}

// A second set for the same Rejected test, kept apart by its Nats prefix, so a label such as
// NoPeer can occur in both. CertificateWithoutKey loses the ca line together with the key, and the
// key must still be the one reported. TlsOffLoopbackName shows that localhost is not accepted in
// place of a numeric loopback address. The last cases put settings of one carrier under the other,
// where they are refused instead of ignored.
INSTANTIATE_TEST_SUITE_P(
    Nats, RouterConfigRejectTest,
    ::testing::Values(
        BadConfig{"CarrierUnknown", kBase + "carrier pigeon\n", "carrier takes direct or nats"},
        BadConfig{"CarrierTwice", kNats + "carrier nats\n", "carrier given twice"},
        BadConfig{"NoUrl", "system a\ncarrier nats\nca c\ncertificate c\nkey k\npeer b\n",
                  "missing setting: nats_url"},
        BadConfig{"NoCa",
                  "system a\ncarrier nats\nnats_url tls://h:1\ncertificate c\nkey k\n"
                  "peer b\n",
                  "missing setting: ca"},
        BadConfig{"NoIdentity", "system a\ncarrier nats\nnats_url tls://h:1\nca c\npeer b\n",
                  "missing setting: certificate"},
        BadConfig{"CertificateWithoutKey", kNats.substr(0, kNats.find("key")) + "peer b\n",
                  "missing setting: key"},
        BadConfig{"NoPeer", kNats.substr(0, kNats.find("peer")), "missing setting: peer"},
        BadConfig{"Listen", kNats + "listen 10.0.0.1 7411\n", "line 8: listen is a setting"},
        BadConfig{"PeerWithAddress", kNats + "peer beta 10.0.0.2 7411\n",
                  "line 8: carrier nats takes peer NAME"},
        BadConfig{"SystemNotAToken", "system desk.42" + kNats.substr(kNats.find('\n')),
                  "system name must be made of letters"},
        BadConfig{"PeerWildcardToken", kNats + "peer desk*\n", "peer desk*"},
        BadConfig{"PeerWithDot", kNats + "peer a.b\n", "peer a.b"},
        BadConfig{"UrlScheme", kNats + "nats_url http://h:1\n", "nats_url takes tls://HOST:PORT"},
        BadConfig{"UrlNoPort", kNats + "nats_url tls://h\n", "nats_url takes"},
        BadConfig{"UrlPassword", kNats + "nats_url tls://u:p@h:1\n", "no user, password"},
        BadConfig{"UrlPath", kNats + "nats_url tls://h:1/x\n", "no user, password"},
        BadConfig{"UrlTwoWords", kNats + "nats_url tls://h:1 tls://h:2\n", "one URL"},
        BadConfig{"TlsWord", kNats + "nats_tls maybe\n", "nats_tls takes on or off"},
        BadConfig{"TlsOffRemote", kNats + "nats_tls off\n", "only for a nats:// URL on a loopback"},
        BadConfig{"TlsOffSchemeTls",
                  "system a\ncarrier nats\nnats_tls off\nnats_url tls://127.0.0.1:1\npeer b\n",
                  "only for a nats:// URL"},
        BadConfig{"TlsOffLoopbackName",
                  "system a\ncarrier nats\nnats_tls off\nnats_url nats://localhost:1\npeer b\n",
                  "only for a nats:// URL"},
        BadConfig{"NatsSettingOnDirect", kBase + "nats_url tls://h:1\n",
                  "line 7: nats_url is a setting of carrier nats"},
        BadConfig{"CredentialsOnDirect", kBase + "nats_credentials /c\n",
                  "nats_credentials is a setting of carrier nats"},
        BadConfig{"AnyPeerOnDirect", kBase + "peer *\n", "carrier direct takes peer NAME ADDRESS"},
        BadConfig{"NamedPeerOnDirect", kBase + "peer gamma\n",
                  "carrier direct takes peer NAME ADDRESS"},
        BadConfig{"StarWithAddress", kBase + "peer * 10.0.0.3 1\n", "peer * takes no address"},
        BadConfig{"AnyPeerTwice", kNats + "peer *\npeer *\n", "peer * given twice"}),
    [](const ::testing::TestParamInfo<BadConfig>& info) { return info.param.label; });

// The configuration examples of docs/router.md, as a reader copies them.
TEST(RouterConfigTest, DocumentedExamplesAreValid) {
    const char* source = std::getenv("ZV_SOURCE_DIR");
    // The variable must name the root of the source tree. The check has to stop the test here,
    // because building a std::string from a null pointer is undefined.
    ASSERT_NE(source, nullptr);
    std::ifstream doc(std::string(source) + "/docs/router.md");
    ASSERT_TRUE(doc);
    std::string line;
    std::string block;
    bool inBlock = false;
    std::vector<std::string> examples;
    while (std::getline(doc, line)) {
        // rfind with position 0 tests for a prefix, so an opening fence with a language word after
        // it counts as well.
        if (line.rfind("```", 0) == 0) {
            // On an opening fence inBlock is still false, so a block is judged only when its
            // closing fence is reached. Blocks that do not begin with a system line are taken for
            // something other than a configuration and skipped.
            if (inBlock && block.rfind("system ", 0) == 0) {
                examples.push_back(block);
            }
            // Each fence flips between text and block, and clearing here keeps one block from
            // running into the next.
            inBlock = !inBlock;
            block.clear();
        } else if (inBlock) {
            // getline drops the newline, so it is put back for the parser, which works line by
            // line.
            block += line + "\n";
        }
    }
    // The exact count keeps the loop below from passing on an empty list. Adding an example to the
    // document or removing one means changing this number.
    ASSERT_EQ(examples.size(), 2u);
    for (const std::string& example : examples) {
        RouterConfig config;
        std::string error;
        EXPECT_TRUE(parseConfig(example, &config, &error)) << error << "\n" << example;
    }
}

TEST(RouterConfigTest, SampleFileIsValid) {
    const char* source = std::getenv("ZV_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    RouterConfig config;
    std::string error;
    ASSERT_TRUE(
        loadConfig(std::string(source) + "/messaging/zvipcd/zvipcd.conf.sample", &config, &error))
        << error;
    EXPECT_EQ(config.peers.size(), 2u);
    // The second sample is read into the same config, so the carrier and URLs checked next must
    // come from this load.
    ASSERT_TRUE(loadConfig(std::string(source) + "/messaging/zvipcd/zvipcd-nats.conf.sample",
                           &config, &error))
        << error;
    EXPECT_EQ(config.carrier, CarrierKind::kNats);
    EXPECT_EQ(config.natsUrls.size(), 3u);
}

}  // namespace
}  // namespace zv::zvipcd
