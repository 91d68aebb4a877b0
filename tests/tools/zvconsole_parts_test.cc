// zvconsole's packets, its escape keys, the TERM it passes on, the shell it
// chooses and its command line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tools/common/byte_order.h"
#include "tools/common/host_packet.h"
#include "tools/zvconsole/escape_filter.h"
#include "tools/zvconsole/pty_shell.h"
#include "tools/zvconsole/zvconsole_options.h"
#include "tools/zvconsole/zvconsole_protocol.h"

namespace zv::zvconsole {
namespace {

TEST(ZvconsoleProtocol, ConsoleHelloRoundTrip) {
    ConsoleHello hello;
    // Different values for rows and columns make a swap of the two show up in the checks below.
    hello.size = {50, 132};
    hello.term = "xterm-256color";
    const std::vector<uint8_t> data = encodeConsoleHello(hello);
    // Five bytes come before the term text, and rows and columns take the first four as 16-bit
    // values at offsets 0 and 2. The 14 characters of xterm-256color therefore give 19 bytes in
    // all.
    ASSERT_EQ(data.size(), 5 + hello.term.size());
    EXPECT_EQ(tools::getU16(data.data()), 50);
    EXPECT_EQ(tools::getU16(data.data() + 2), 132);
    ConsoleHello back;
    ASSERT_TRUE(decodeConsoleHello(data.data(), data.size(), &back));
    EXPECT_EQ(back.size.rows, 50);
    EXPECT_EQ(back.size.columns, 132);
    EXPECT_EQ(back.term, hello.term);
    // A hello cut short has to be refused, whether it lacks only the last character of the term
    // or, at 4 bytes, ends inside the five leading bytes.
    EXPECT_FALSE(decodeConsoleHello(data.data(), data.size() - 1, &back));
    EXPECT_FALSE(decodeConsoleHello(data.data(), 4, &back));
}

TEST(ZvconsoleProtocol, ResizeAndExitRoundTrip) {
    std::vector<uint8_t> packet = buildResizePacket({24, 80});
    ASSERT_EQ(packet.size(), tools::kPacketHeaderLength + 4);
    EXPECT_EQ(packet[2], kKindResize);
    TerminalSize size;
    // The payload starts after the 6 header bytes. readResize and readExit get the payload and its
    // length only, never the header.
    ASSERT_TRUE(readResize(packet.data() + 6, 4, &size));
    EXPECT_EQ(size.rows, 24);
    EXPECT_EQ(size.columns, 80);
    EXPECT_FALSE(readResize(packet.data() + 6, 3, &size));

    // Exit status and signal number share the value field, so the signalled flag has to survive
    // the trip as well: 9 with the flag set is a signal, without it an ordinary exit status.
    for (const ShellEnd end : {ShellEnd{false, 0}, ShellEnd{false, 255}, ShellEnd{true, 9}}) {
        packet = buildExitPacket(end);
        ShellEnd back;
        ASSERT_TRUE(readExit(packet.data() + 6, packet.size() - 6, &back));
        EXPECT_EQ(back.signalled, end.signalled);
        EXPECT_EQ(back.value, end.value);
    }
    // A payload whose first byte is 2 has to be refused, even with all the other bytes zero.
    const uint8_t badHow[5] = {2, 0, 0, 0, 0};
    ShellEnd back;
    EXPECT_FALSE(readExit(badHow, sizeof badHow, &back));
}

TEST(ZvconsoleProtocol, ScreenPacketsAreMarkedAndSmallEnoughToCompress) {
    // The largest screen chunk plus its header comes to exactly kCompressiblePacketLimit, so a
    // chunk one byte longer would already exceed the limit.
    const std::vector<uint8_t> bytes(maxChunk(kKindScreen), 'x');
    const std::vector<uint8_t> screen = buildBytesPacket(kKindScreen, bytes.data(), bytes.size());
    EXPECT_EQ(screen.size(), tools::kCompressiblePacketLimit);
    EXPECT_EQ(screen[tools::kCompressMarkOffset], tools::kCompressMark);
    // Key packets carry 0 where screen packets have the compress mark, and their chunks may fill
    // the whole payload.
    const std::vector<uint8_t> keys = buildBytesPacket(kKindKeys, bytes.data(), 3);
    EXPECT_EQ(keys[tools::kCompressMarkOffset], 0);
    EXPECT_EQ(maxChunk(kKindKeys), tools::kMaxPayloadLength);
}

TEST(ZvconsoleProtocol, AcceptableTermNames) {
    for (const char* good : {"xterm", "xterm-256color", "screen.linux", "vt100", "rxvt+x_1"}) {
        EXPECT_TRUE(isAcceptableTerm(good)) << good;
    }
    // The dot in screen.linux is accepted above, so a dot alone is no ground for refusal. Refused
    // here are an empty name, one of 65 characters, names with slashes, one with an escape byte
    // and one with a space.
    for (const std::string& bad :
         {std::string(), std::string(65, 'x'), std::string("../../x"), std::string("/tmp/term"),
          std::string("xt\x1b[m"), std::string("a b")}) {
        EXPECT_FALSE(isAcceptableTerm(bad)) << bad;
    }
}

struct EscapeCase {
    const char* name;
    std::vector<std::string> reads;  // one read of keys after the other
    std::string sent;                // what goes to the remote side
    // The result expected from the last feed() call made.
    bool leaves;
};

// Tests are listed by their case names, not by their bytes.
void PrintTo(const EscapeCase& c, std::ostream* out) {
    *out << c.name;
}

class Escape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, KeysSentAndLeaving) {
    const EscapeCase& c = GetParam();
    // One filter serves all reads of a case, because an escape key at the end of one read must
    // still count when the next read begins. feed() appends to sent, so the text compared below is
    // the sum of all reads.
    EscapeFilter filter;
    std::vector<uint8_t> sent;
    bool left = false;
    for (const std::string& read : c.reads) {
        left = filter.feed(reinterpret_cast<const uint8_t*>(read.data()), read.size(), &sent);
        // Once feed() has returned true the filter gets no more keys, and left keeps that true for
        // the check below.
        if (left) {
            break;
        }
    }
    EXPECT_EQ(std::string(sent.begin(), sent.end()), c.sent);
    EXPECT_EQ(left, c.leaves);
}

// A C++ hex escape swallows every hex digit that follows it, so "\x1dq" is two characters but
// "\x1da" would be read as one oversized escape. Split the literal when a new case needs a letter
// from a to f there. In doubledEscapeSendsOne the second escape key completes the pair, so the q
// of the next read is an ordinary key and does not leave.
INSTANTIATE_TEST_SUITE_P(
    Cases, Escape,
    ::testing::Values(EscapeCase{"plain", {"ls\r"}, "ls\r", false},
                      EscapeCase{"leave", {"ab\x1dq"}, "ab", true},
                      EscapeCase{"leaveWithDot", {"\x1d."}, "", true},
                      EscapeCase{"keysAfterLeavingAreDropped", {"x\x1dqrm -rf\r"}, "x", true},
                      EscapeCase{"leaveAcrossReads", {"a\x1d", "q"}, "a", true},
                      EscapeCase{"doubledEscapeSendsOne", {"\x1d\x1d", "q"}, "\x1dq", false},
                      EscapeCase{"escapeThenOtherKey", {"\x1dx"}, "\x1dx", false},
                      EscapeCase{"ctrlCPassesThrough", {"\x03"}, "\x03", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChooseShell, ShellVariableOrBinSh) {
    EXPECT_EQ(chooseShell("/bin/bash"), "/bin/bash");
    EXPECT_EQ(chooseShell(nullptr), "/bin/sh");
    EXPECT_EQ(chooseShell(""), "/bin/sh");
    EXPECT_EQ(chooseShell("bash"), "/bin/sh");  // not a path: the search is not ours to make
}

TEST(ZvconsoleOptions, ServeAndConnect) {
    // Both command lines are parsed into the same object, so the second parse must overwrite the
    // mode and node that the first one set.
    Options options;
    std::string why;
    ASSERT_TRUE(parseOptions({"serve", "--node", "S", "--wait", "9"}, &options, &why)) << why;
    EXPECT_EQ(options.mode, Options::Mode::kServe);
    EXPECT_EQ(options.node, "S");
    EXPECT_EQ(options.waitSeconds, 9u);
    ASSERT_TRUE(parseOptions({"connect", "--to", "S", "--node", "C"}, &options, &why)) << why;
    EXPECT_EQ(options.mode, Options::Mode::kConnect);
    EXPECT_EQ(options.partner, "S");
    EXPECT_EQ(options.node, "C");
}

TEST(ZvconsoleOptions, RefusedWithAReason) {
    // In order: no mode, an unknown mode, a missing --node, --to given to serve, a missing --to,
    // --wait given to connect, a repeated option, an option without its value, a wait that is no
    // number, and two names of a form that is not accepted.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"watch"},
        {"serve"},
        {"serve", "--node", "S", "--to", "C"},
        {"connect", "--node", "C"},
        {"connect", "--node", "C", "--to", "S", "--wait", "3"},
        {"serve", "--node", "S", "--node", "T"},
        {"serve", "--node"},
        {"serve", "--node", "S", "--wait", "soon"},
        {"serve", "--node", "-N:x"},
        {"connect", "--node", "C", "--to", "@list"},
    };
    for (const auto& arguments : bad) {
        // Both are new for each case, so a reason left by an earlier refusal cannot satisfy the
        // check that why is filled.
        Options options;
        std::string why;
        EXPECT_FALSE(parseOptions(arguments, &options, &why))
            << ::testing::PrintToString(arguments);
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
}  // namespace zv::zvconsole
