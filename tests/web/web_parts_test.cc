// zvweb's parts on their own: the page's messages, request targets, the
// login token, the options, the systems offered, the words for an end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "kadzv32.h"
#include "tools/zvweb/console_worker.h"
#include "tools/zvweb/login_token.h"
#include "tools/zvweb/page_protocol.h"
#include "tools/zvweb/reachable_systems.h"
#include "tools/zvweb/request_target.h"
#include "tools/zvweb/zvweb_options.h"

namespace zv::zvweb {
namespace {

// Takes numbers and characters in one list, as in bytes({1, 'a'}). The cast keeps the low 8 bits
// without a check, so an entry above 255 would silently become another byte.
std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (const int v : values) {
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// A refused case also names the refusal it expects, so a message turned down for the wrong reason
// still fails.
struct MessageCase {
    const char* name;
    std::vector<uint8_t> data;
    bool binary;
    bool accepted;
    const char* why;  // part of the refusal
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MessageCase; without it a failing case would be printed as raw bytes.
void PrintTo(const MessageCase& c, std::ostream* out) {
    *out << c.name;
}

class PageMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(PageMessages, AreCheckedExactly) {
    const MessageCase& c = GetParam();
    PageMessage message;
    std::string why;
    EXPECT_EQ(parsePageMessage(c.data.data(), c.data.size(), c.binary, &message, &why), c.accepted)
        << why;
    if (!c.accepted) {
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

// The vector holds n + 1 bytes, since the kind byte comes first. The limit counts keys alone, so
// keys(kMaxKeysPerMessage) is accepted though it is one byte longer than the limit.
std::vector<uint8_t> keys(size_t n) {
    std::vector<uint8_t> out(n + 1, 'k');
    out[0] = kPageKeys;
    return out;
}

// Sizes are two bytes each, high byte first: 0x03 0xE8 is 1000 and passes, 0x03 0xE9 is 1001 and
// is out of range, as is 0. Lengths must fit exactly, so a leave with one extra byte is refused.
// The last two kinds are not the page's to send; their refusals name the kind in decimal, 0x10 as
// 16 and 0x81 as 129.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageMessages,
    ::testing::Values(
        MessageCase{"oneKey", bytes({1, 'a'}), true, true, ""},
        MessageCase{"fullKeys", keys(kMaxKeysPerMessage), true, true, ""},
        MessageCase{"tooManyKeys", keys(kMaxKeysPerMessage + 1), true, false, "1 to 4096"},
        MessageCase{"noKeys", bytes({1}), true, false, "1 to 4096"},
        MessageCase{"resize", bytes({2, 0, 24, 0, 80}), true, true, ""},
        MessageCase{"resizeLargest", bytes({2, 0x03, 0xE8, 0x03, 0xE8}), true, true, ""},
        MessageCase{"resizeTooLarge", bytes({2, 0x03, 0xE9, 0, 80}), true, false, "out of range"},
        MessageCase{"resizeZero", bytes({2, 0, 24, 0, 0}), true, false, "out of range"},
        MessageCase{"resizeShort", bytes({2, 0, 24, 0}), true, false, "carries 4 bytes"},
        MessageCase{"ping", bytes({3, 1, 2, 3, 4, 5, 6, 7, 8}), true, true, ""},
        MessageCase{"pingShort", bytes({3, 1}), true, false, "carries 8 bytes"},
        MessageCase{"leave", bytes({4}), true, true, ""},
        MessageCase{"leaveWithData", bytes({4, 0}), true, false, "carries nothing"},
        MessageCase{"empty", bytes({}), true, false, "empty"},
        MessageCase{"text", bytes({1, 'a'}), false, false, "text message"},
        MessageCase{"openFromThePage", bytes({0x10, 0, 24, 0, 80, 'x'}), true, false, "kind 16"},
        MessageCase{"serverKind", bytes({0x81, 'x'}), true, false, "kind 129"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageProtocol, OpenCarriesTheSizeAndTheNode) {
    const std::vector<uint8_t> open = buildOpen({30, 100}, "SYS::DESK42");
    WindowSize size;
    std::string node;
    std::string why;
    ASSERT_TRUE(parseOpen(open.data(), open.size(), &size, &node, &why)) << why;
    EXPECT_EQ(size.rows, 30);
    EXPECT_EQ(size.columns, 100);
    EXPECT_EQ(node, "SYS::DESK42");
    // An empty node can be built but not read back: the parser is what refuses it.
    const std::vector<uint8_t> noNode = buildOpen({30, 100}, "");
    EXPECT_FALSE(parseOpen(noNode.data(), noNode.size(), &size, &node, &why));
}

TEST(PageProtocol, ReportsAreReadAsBuilt) {
    ConsoleReport report;
    const auto state = buildState(Phase::kAsking, 15, "waiting");
    ASSERT_TRUE(parseConsoleReport(state.data(), state.size(), &report));
    EXPECT_EQ(report.phase, Phase::kAsking);
    EXPECT_EQ(report.text, "waiting");
    const auto end = buildEnd(Outcome::kRefused, "no");
    ASSERT_TRUE(parseConsoleReport(end.data(), end.size(), &report));
    EXPECT_EQ(report.outcome, Outcome::kRefused);
    const auto bad = bytes({0x82, 9, 0});
    EXPECT_FALSE(parseConsoleReport(bad.data(), bad.size(), &report));
    // The same two bytes pass parsePageMessage as oneKey, but a message of the page must not be
    // taken for a report. This local hides the keys() helper up to the end of the test.
    const auto keys = bytes({1, 'a'});
    EXPECT_FALSE(parseConsoleReport(keys.data(), keys.size(), &report));
}

struct TargetCase {
    const char* name;
    const char* target;
    bool accepted;
    const char* path;
    const char* node;  // the decoded node parameter, when accepted
};

void PrintTo(const TargetCase& c, std::ostream* out) {
    *out << c.name;
}

class RequestTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(RequestTargets, AreDecoded) {
    const TargetCase& c = GetParam();
    RequestTarget target;
    std::string why;
    ASSERT_EQ(parseRequestTarget(c.target, &target, &why), c.accepted) << why;
    if (c.accepted) {
        EXPECT_EQ(target.path, c.path);
        const auto node = target.query.find("node");
        // "(none)" tells a missing parameter from one that is present with an empty value.
        EXPECT_EQ(node == target.query.end() ? std::string("(none)") : node->second, c.node);
    } else {
        EXPECT_FALSE(why.empty());
    }
}

// Escapes are decoded in the path as well as the query: %2E gives a dot, %3A%3A the two colons of
// BETA::DESK42. "/?&&node=x&" splits into four pieces, of which the three empty ones are skipped.
// A repeated name is refused rather than settled by its first or last value, and so is an encoded
// NUL, which would end a C string early. The tooMany row has seventeen different parameters, each
// well formed, so only their number can be at fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestTargets,
    ::testing::Values(
        TargetCase{"plain", "/console?node=DESK42&token=t", true, "/console", "DESK42"},
        TargetCase{"systemName", "/console?node=BETA%3A%3ADESK42", true, "/console",
                   "BETA::DESK42"},
        TargetCase{"plusIsSpace", "/console?node=a+b", true, "/console", "a b"},
        TargetCase{"escapeInPath", "/app%2Ejs", true, "/app.js", "(none)"},
        TargetCase{"noQuery", "/", true, "/", "(none)"},
        TargetCase{"emptyPairs", "/?&&node=x&", true, "/", "x"},
        TargetCase{"optionLikeNodeStaysAsGiven", "/console?node=%2FN%3Aother", true, "/console",
                   "/N:other"},
        TargetCase{"badEscape", "/console?node=%zz", false, "", ""},
        TargetCase{"cutEscape", "/console?node=%4", false, "", ""},
        TargetCase{"nul", "/console?node=a%00b", false, "", ""},
        TargetCase{"twice", "/console?node=a&node=b", false, "", ""},
        TargetCase{"notAPath", "http://x/", false, "", ""},
        TargetCase{"tooMany",
                   "/?a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9&j=10&k=11&l=12&m=13&n=14&o=15&p=16&q=17",
                   false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The name has to be decoded before it is compared: %6B is k, so to%6Ben is token too, and a plain
// search for "token=" would let its value into the log. The name is logged decoded, and a bare
// token gets the same "=..." as one with a value.
TEST(RequestTargetLog, NeverKeepsAToken) {
    EXPECT_EQ(targetForLog("/console?node=D&token=secret"), "/console?node=D&token=...");
    EXPECT_EQ(targetForLog("/console?to%6Ben=secret&node=D"), "/console?token=...&node=D");
    EXPECT_EQ(targetForLog("/console?token"), "/console?token=...");
    EXPECT_EQ(targetForLog("/"), "/");
}

TEST(LoginToken, FreshTokensDifferAndMatchOnlyThemselves) {
    std::string a;
    std::string b;
    std::string why;
    ASSERT_TRUE(makeToken(&a, &why)) << why;
    ASSERT_TRUE(makeToken(&b, &why)) << why;
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(tokenMatches(a, a));
    EXPECT_FALSE(tokenMatches(b, a));
    // Near misses in length: nothing at all, the token less its last character, and the token with
    // one more. Comparing over the shorter length only would accept all three.
    EXPECT_FALSE(tokenMatches("", a));
    EXPECT_FALSE(tokenMatches(a.substr(0, 63), a));
    EXPECT_FALSE(tokenMatches(a + "0", a));
}

class TokenFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zvweb-token-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    // A second call replaces the file of the first, so each path must be used before the next
    // call. chmod sets the mode at the end because open applies its own only when it creates the
    // file, and then less the umask. The :: on write is needed, as this method hides the system
    // call.
    std::string write(const std::string& text, mode_t mode) {
        const std::string path = dir_ + "/token";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string dir_;
};

TEST_F(TokenFile, IsReadOnlyWhenSafe) {
    std::string token;
    std::string why;
    // The token is the first line without its line end: the carriage return and what follows it
    // are dropped.
    ASSERT_TRUE(readTokenFile(write("0123456789abcdefXYZ\r\nignored", 0600), &token, &why)) << why;
    EXPECT_EQ(token, "0123456789abcdefXYZ");
    // The token is the one accepted above, so the group's read permission alone is at fault, and
    // the refusal has to tell the user how to change it.
    EXPECT_FALSE(readTokenFile(write("0123456789abcdefXYZ\n", 0640), &token, &why));
    EXPECT_NE(why.find("chmod 600"), std::string::npos) << why;
    EXPECT_FALSE(readTokenFile(write("short\n", 0600), &token, &why));
    EXPECT_FALSE(readTokenFile(write("0123456789 abcdefXYZ\n", 0600), &token, &why));
    EXPECT_FALSE(readTokenFile(write("\n", 0600), &token, &why));
    const std::string link = dir_ + "/link";
    // The link leads to a file with an accepted token and mode, so a refusal can only come from
    // the link itself.
    ASSERT_EQ(::symlink(write("0123456789abcdefXYZ\n", 0600).c_str(), link.c_str()), 0);
    EXPECT_FALSE(readTokenFile(link, &token, &why)) << "a symlink was followed";
    EXPECT_FALSE(readTokenFile(dir_, &token, &why));
    EXPECT_FALSE(readTokenFile(dir_ + "/none", &token, &why));
}

struct OptionsCase {
    const char* name;
    std::vector<std::string> arguments;
    bool accepted;
    const char* host;
    int port;
};

void PrintTo(const OptionsCase& c, std::ostream* out) {
    *out << c.name;
}

class CommandLine : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(CommandLine, IsRead) {
    const OptionsCase& c = GetParam();
    Options options;
    std::string why;
    ASSERT_EQ(parseOptions(c.arguments, &options, &why), c.accepted) << why;
    if (c.accepted) {
        EXPECT_EQ(options.host, c.host);
        EXPECT_EQ(options.port, c.port);
    } else {
        EXPECT_FALSE(why.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        OptionsCase{"defaults", {}, true, "127.0.0.1", 8470},
        OptionsCase{"loopback", {"--listen", "127.0.0.2:9000"}, true, "127.0.0.2", 9000},
        OptionsCase{"v6Loopback", {"--listen", "[::1]:0"}, true, "::1", 0},
        OptionsCase{"anyNeedsTls", {"--listen", "0.0.0.0:8470"}, false, "", 0},
        OptionsCase{"anyWithTls",
                    {"--listen", "0.0.0.0:8470", "--certificate", "c", "--key", "k"},
                    true,
                    "0.0.0.0",
                    8470},
        OptionsCase{"v6AnyNeedsTls", {"--listen", "[::]:8470"}, false, "", 0},
        OptionsCase{"nameNotAddress", {"--listen", "localhost:8470"}, false, "", 0},
        OptionsCase{"noPort", {"--listen", "127.0.0.1"}, false, "", 0},
        OptionsCase{"bigPort", {"--listen", "127.0.0.1:65536"}, false, "", 0},
        OptionsCase{"keyAlone", {"--key", "k"}, false, "", 0},
        OptionsCase{"twice", {"--token-file", "a", "--token-file", "b"}, false, "", 0},
        OptionsCase{"noValue", {"--token-file"}, false, "", 0},
        OptionsCase{"unknown", {"--port", "1"}, false, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// BETA and EPSILON alone have both state=up and an acceptable name. GAMMA is down, and its second
// line, which has no state, must not count; DELTA is still connecting. -EVIL is up but left out: a
// name with a leading dash could be read as an option.
TEST(ReachableSystems, ArePeersThatAreUp) {
    const std::string status =
        "system ALPHA pid=1 uid=0 uptime_ms=5\n"
        "peer BETA state=up address=10.0.0.2 port=1 link=dialled up_ms=3 connects=1 sent=0\n"
        "peer GAMMA state=down address=10.0.0.3 port=1 connects=0 sent=0\n"
        "peer GAMMA last_failure=refused\n"
        "peer -EVIL state=up address=x\n"
        "peer DELTA state=connecting address=x\n"
        "peer EPSILON state=up address=x\n"
        "carried local_in=0\n";
    EXPECT_EQ(reachableSystems(status), (std::vector<std::string>{"BETA", "EPSILON"}));
    EXPECT_EQ(systemsJson(true, {"BETA", "a\"b"}), R"({"router":true,"systems":["BETA","a\"b"]})");
    // Bytes are escaped one at a time, not decoded: C3 A9 is one character in UTF-8 but comes out
    // as two escapes.
    EXPECT_EQ(jsonString("\x01\xC3\xA9"), "\"\\u0001\\u00c3\\u00a9\"");
}

// connected tells whether the session had been established when it ended. It changes the words
// alone: outcomeOf is given only the end.
struct EndCase {
    const char* name;
    tools::SessionEnd end;
    bool connected;
    Outcome outcome;
    const char* says;
};

void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

class SessionEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(SessionEnds, AreNamed) {
    const EndCase& c = GetParam();
    EXPECT_EQ(outcomeOf(c.end), c.outcome);
    const std::string text = endText(c.end, "", "DESK42", c.connected);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
}

// TRANSP_ERROR_DELIVERY appears twice to show what connected changes: without a connection DESK42
// cannot be reached, with one the connection was lost, and the outcome is kUnreachable both times.
// The refused row stops right after the constant's name, so whatever follows it in the text is not
// pinned.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionEnds,
    ::testing::Values(EndCase{"refused", tools::SessionEnd::transport(TRANSP_ERROR_REFUSED), false,
                              Outcome::kRefused,
                              "the user at DESK42 refused the session (connection ended: "
                              "TRANSP_ERROR_REFUSED"},
                      EndCase{"noAnswer", tools::SessionEnd::transport(TRANSP_ERROR_NO_RESPONSE),
                              false, Outcome::kNoAnswer, "did not answer within 15 seconds"},
                      EndCase{"busy", tools::SessionEnd::transport(TRANSP_ERROR_BUSY), false,
                              Outcome::kBusy, "DESK42 is busy"},
                      EndCase{"unreachable", tools::SessionEnd::transport(TRANSP_ERROR_DELIVERY),
                              false, Outcome::kUnreachable, "DESK42 cannot be reached"},
                      EndCase{"lost", tools::SessionEnd::transport(TRANSP_ERROR_DELIVERY), true,
                              Outcome::kUnreachable, "the connection to DESK42 was lost"},
                      EndCase{"protocol", tools::SessionEnd::protocol("a bad hello"), true,
                              Outcome::kProtocol, "protocol error: a bad hello"},
                      EndCase{"interrupted", tools::SessionEnd::interrupted(SIGTERM), true,
                              Outcome::kInterrupted, "interrupted by SIGTERM"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv::zvweb
