// The router's configuration file: what it takes and what it turns away.
#include <gtest/gtest.h>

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
    EXPECT_EQ(config.peers[1].name, "Gamma");
    EXPECT_EQ(config.peers[1].endpoint.address, "fd00::3");
    EXPECT_EQ(config.peers[1].endpoint.port, 7412);
    EXPECT_EQ(config.maxBuffer, 1048576u);
    EXPECT_EQ(config.pingIntervalMs, 100u);
    EXPECT_EQ(config.peerTimeoutMs, 300u);
    EXPECT_EQ(config.reconnectMinMs, 10u);
    EXPECT_EQ(config.reconnectMaxMs, 20u);
    EXPECT_EQ(findPeer(config, "GAMMA"), 1);
    EXPECT_EQ(findPeer(config, "delta"), -1);
}

TEST(RouterConfigTest, DefaultsWhenNotGiven) {
    RouterConfig config;
    std::string error;
    ASSERT_TRUE(parseConfig(kBase, &config, &error)) << error;
    EXPECT_EQ(config.maxBuffer, 16u << 20);
    EXPECT_EQ(config.pingIntervalMs, 5000u);
    EXPECT_EQ(config.peerTimeoutMs, 15000u);
    EXPECT_EQ(config.reconnectMinMs, 250u);
    EXPECT_EQ(config.reconnectMaxMs, 30000u);
}

struct BadConfig {
    const char* label;
    std::string text;
    const char* error;  // a part of the message
};

class RouterConfigRejectTest : public ::testing::TestWithParam<BadConfig> {};

TEST_P(RouterConfigRejectTest, Rejected) {
    RouterConfig config;
    config.system = "untouched";
    std::string error;
    EXPECT_FALSE(parseConfig(GetParam().text, &config, &error));
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    EXPECT_EQ(config.system, "untouched");
}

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
    for (size_t i = 1; i < kMaxPeers; ++i) {
        text += "peer p" + std::to_string(i) + " 10.0.0.9 1\n";
    }
    RouterConfig config;
    std::string error;
    ASSERT_TRUE(parseConfig(text, &config, &error)) << error;
    EXPECT_FALSE(parseConfig(text + "peer one-more 10.0.0.9 1\n", &config, &error));
    EXPECT_NE(error.find("too many peers"), std::string::npos) << error;
}

TEST(RouterConfigTest, MissingFileNamed) {
    RouterConfig config;
    std::string error;
    EXPECT_FALSE(loadConfig("/nonexistent/zvipcd.conf", &config, &error));
    EXPECT_NE(error.find("/nonexistent/zvipcd.conf"), std::string::npos);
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
}

}  // namespace
}  // namespace zv::zvipcd
