// zvcat end to end: two real processes on this machine with the real
// messaging library, as a user runs them. Each test waits for what the
// tools print and for their exit; nothing sleeps.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/tool_process.h"
#include "tests/trace/second_user.h"

namespace zv::tooltest {
namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

const Environment kConsentOff = {{"WZVIPC_FEATURES", "0"}};

// Starts `zvcat --listen node ...` and waits until it is listening.
void startListener(ToolProcess* listener, const std::string& node,
                   const std::vector<std::string>& extra, const Environment& environment,
                   const std::string& inputPath, const std::string& outputPath) {
    ToolLaunch launch;
    launch.program = "zvcat";
    launch.arguments = {"--listen", node, "-v"};
    launch.arguments.insert(launch.arguments.end(), extra.begin(), extra.end());
    launch.environment = environment;
    launch.inputPath = inputPath;
    launch.outputPath = outputPath;
    std::string error;
    ASSERT_TRUE(listener->start(launch, &error)) << error;
    ASSERT_TRUE(listener->waitForError("zvcat: listening as " + node)) << listener->error();
}

void startCaller(ToolProcess* caller, const std::string& node, const std::string& partner,
                 const std::vector<std::string>& extra, const Environment& environment,
                 const std::string& inputPath, const std::string& outputPath) {
    ToolLaunch launch;
    launch.program = "zvcat";
    launch.arguments = {"--node", node, "--to", partner};
    launch.arguments.insert(launch.arguments.end(), extra.begin(), extra.end());
    launch.environment = environment;
    launch.inputPath = inputPath;
    launch.outputPath = outputPath;
    std::string error;
    ASSERT_TRUE(caller->start(launch, &error)) << error;
}

// --- names ---------------------------------------------------------------------

// A node name that another process already holds: the second zvcat is told
// so, and how to see who holds it, instead of a bare status.
TEST(ZvcatNames, ANameHeldByAnotherProcessIsNamedAsTheCause) {
    ScratchDirectory scratch;
    const std::string node = uniqueNodeName("cat-held");
    ToolProcess holder;
    startListener(&holder, node, {}, kConsentOff, "/dev/null", scratch.file("holder.out"));

    ToolProcess second;
    ToolLaunch launch;
    launch.program = "zvcat";
    launch.arguments = {"--listen", node};
    launch.environment = kConsentOff;
    launch.inputPath = "/dev/null";
    launch.outputPath = scratch.file("second.out");
    std::string error;
    ASSERT_TRUE(second.start(launch, &error)) << error;
    EXPECT_NE(second.finish(), 0);
    const std::string& text = second.error();
    EXPECT_NE(text.find("zvcat: cannot open " + node + ": TRANSP_ERROR_ZORVIK"), std::string::npos)
        << text;
    EXPECT_NE(text.find("may be held by another process or by another user"), std::string::npos)
        << text;
    EXPECT_NE(text.find("$(printf %s '" + node + "' | sha256sum | cut -c1-32)"), std::string::npos)
        << text;
    holder.signal(SIGTERM);
    holder.finish();
}

// Another user takes the name first. The user meant to have it is told why
// its listener cannot open, and a caller of that user to the name is refused
// at once instead of sending its data to the holder.
TEST(ZvcatNames, ANameHeldByAnotherUserIsNamedAndGetsNothing) {
    testsupport::SecondUser other;
    if (!other.valid()) {
        GTEST_SKIP() << other.why();
    }
    ScratchDirectory scratch;
    const std::string node = uniqueNodeName("cat-squat");
    ToolProcess holder;
    ToolLaunch squat;
    // setpriv execs zvcat in its own place, so the process is zvcat itself.
    squat.program = "/usr/bin/setpriv";
    squat.arguments = {"--reuid=" + std::to_string(other.uid()),
                       "--regid=" + std::to_string(other.gid()),
                       "--clear-groups",
                       binDirectory() + "/zvcat",
                       "--listen",
                       node,
                       "-v"};
    squat.environment = kConsentOff;
    squat.inputPath = "/dev/null";
    squat.outputPath = scratch.file("holder.out");
    std::string error;
    ASSERT_TRUE(holder.start(squat, &error)) << error;
    ASSERT_TRUE(holder.waitForError("zvcat: listening as " + node)) << holder.error();

    ToolProcess listener;
    ToolLaunch listen;
    listen.program = "zvcat";
    listen.arguments = {"--listen", node};
    listen.environment = kConsentOff;
    listen.inputPath = "/dev/null";
    listen.outputPath = scratch.file("listener.out");
    ASSERT_TRUE(listener.start(listen, &error)) << error;
    EXPECT_NE(listener.finish(), 0);
    EXPECT_NE(listener.error().find("may be held by another process or by another user"),
              std::string::npos)
        << listener.error();

    ASSERT_TRUE(writeFile(scratch.file("secret.in"), "what the holder must not get"));
    ToolProcess caller;
    startCaller(&caller, uniqueNodeName("cat-victim"), node, {}, kConsentOff,
                scratch.file("secret.in"), scratch.file("caller.out"));
    EXPECT_NE(caller.finish(), 0);
    EXPECT_NE(caller.error().find("TRANSP_ERROR_DELIVERY"), std::string::npos) << caller.error();

    holder.signal(SIGTERM);
    holder.finish();
    EXPECT_EQ(readFile(scratch.file("holder.out")), "") << "the holder got the caller's data";
}

// --- streams -----------------------------------------------------------------

TEST(ZvcatStream, FiftyMegabytesOfRandomBytesBothWaysAtOnce) {
    ScratchDirectory scratch;
    const size_t size = 50u * 1000 * 1000;
    const std::string toListener = randomBytes(size, 1);
    const std::string toCaller = randomBytes(size, 2);
    ASSERT_TRUE(writeFile(scratch.file("a.in"), toListener));
    ASSERT_TRUE(writeFile(scratch.file("b.in"), toCaller));
    const std::string listenerNode = uniqueNodeName("cat-listen");

    ToolProcess listener;
    ToolProcess caller;
    startListener(&listener, listenerNode, {}, kConsentOff, scratch.file("b.in"),
                  scratch.file("b.out"));
    startCaller(&caller, uniqueNodeName("cat-call"), listenerNode, {"--progress"}, kConsentOff,
                scratch.file("a.in"), scratch.file("a.out"));

    EXPECT_EQ(caller.finish(), 0) << caller.error();
    EXPECT_EQ(listener.finish(), 0) << listener.error();
    EXPECT_NE(caller.error().find("sent 50000000 bytes, received 50000000 bytes"),
              std::string::npos)
        << caller.error();
    EXPECT_NE(listener.error().find("zvcat: connection ended: TRANSP_OK"), std::string::npos);
    EXPECT_TRUE(readFile(scratch.file("b.out")) == toListener) << "caller to listener differs";
    EXPECT_TRUE(readFile(scratch.file("a.out")) == toCaller) << "listener to caller differs";
}

struct StreamCase {
    const char* name;
    size_t size;
    bool fromListener;  // the listener sends, the caller receives
    std::vector<std::string> senderOptions;
};

// Tests are listed by their case names, not by their bytes.
void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.name;
}

class ZvcatStreams : public ::testing::TestWithParam<StreamCase> {};

// Sizes at the edges of one packet, packets of one byte of payload, and
// marked packets of random bytes (compressed although they do not shrink).
TEST_P(ZvcatStreams, ArriveByteForByte) {
    const StreamCase& c = GetParam();
    ScratchDirectory scratch;
    const std::string data = randomBytes(c.size, c.size + 7);
    ASSERT_TRUE(writeFile(scratch.file("data"), data));
    ASSERT_TRUE(writeFile(scratch.file("empty"), ""));
    const std::string listenerNode = uniqueNodeName("cat-listen");
    const std::vector<std::string> none;

    ToolProcess listener;
    ToolProcess caller;
    startListener(&listener, listenerNode, c.fromListener ? c.senderOptions : none, kConsentOff,
                  scratch.file(c.fromListener ? "data" : "empty"), scratch.file("listener.out"));
    std::vector<std::string> callerOptions = {"--progress"};
    if (!c.fromListener) {
        callerOptions.insert(callerOptions.end(), c.senderOptions.begin(), c.senderOptions.end());
    }
    startCaller(&caller, uniqueNodeName("cat-call"), listenerNode, callerOptions, kConsentOff,
                scratch.file(c.fromListener ? "empty" : "data"), scratch.file("caller.out"));

    EXPECT_EQ(caller.finish(), 0) << caller.error();
    EXPECT_EQ(listener.finish(), 0) << listener.error();
    const std::string summary = c.fromListener
                                    ? "sent 0 bytes, received " + std::to_string(c.size) + " bytes"
                                    : "sent " + std::to_string(c.size) + " bytes, received 0 bytes";
    EXPECT_NE(caller.error().find(summary), std::string::npos) << caller.error();
    const std::string received =
        readFile(scratch.file(c.fromListener ? "caller.out" : "listener.out"));
    const std::string other =
        readFile(scratch.file(c.fromListener ? "listener.out" : "caller.out"));
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
    EXPECT_TRUE(other.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZvcatStreams,
    ::testing::Values(StreamCase{"nothing", 0, false, {}}, StreamCase{"oneByte", 1, false, {}},
                      StreamCase{"onePacketFull", 65529, false, {}},
                      StreamCase{"onePacketAndOneByte", 65530, false, {}},
                      StreamCase{"fromTheListener", 1000000, true, {}},
                      StreamCase{"oneBytePackets", 3000, false, {"--packet", "7"}},
                      StreamCase{"markedRandomBytes", 300000, false, {"--compress"}},
                      StreamCase{"markedFromTheListener", 300000, true, {"--compress"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- compression -------------------------------------------------------------

// The bytes of every data request the caller's node handed to the
// messaging library, from the recorder's log ("out ... kind=0 ... item=LEN:HEX").
uint64_t requestBytesSent(const std::string& log, const std::string& node) {
    uint64_t total = 0;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("out node=" + node + " ", 0) != 0 ||
            line.find(" kind=0 ") == std::string::npos) {
            continue;
        }
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            if (word.rfind("item=", 0) == 0) {
                total += std::stoull(word.substr(5, word.find(':') - 5));
            }
        }
    }
    return total;
}

// The data items of the caller's data requests, in the order they went out:
// 'c' for a compressed item (00 00 FF FF), 'p' for a plain zvcat DATA packet
// (kind 16, byte 5 not the mark), 'm' for a marked one the library sent
// plain (before the partner accepted compression).
std::string dataItemKinds(const std::string& log, const std::string& node) {
    std::string kinds;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("out node=" + node + " ", 0) != 0 ||
            line.find(" kind=0 ") == std::string::npos) {
            continue;
        }
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            if (word.rfind("item=", 0) != 0) {
                continue;
            }
            const std::string hex = word.substr(word.find(':') + 1);
            if (hex.rfind("0000FFFF", 0) == 0) {
                kinds += 'c';
            } else if (hex.size() >= 12 && hex.substr(4, 2) == "10") {
                kinds += hex.substr(10, 2) == "24" ? 'm' : 'p';
            }
        }
    }
    return kinds;
}

// --compress chooses packet by packet: it starts plain, then tries
// compressed packets, and keeps what is faster. Over a link slow enough
// that compressing pays (every datagram of the caller delayed by 1 ms; a
// fast local link makes no try at all), the stream changes kind; every byte
// arrives, in order.
TEST(ZvcatCompression, PacketsThatChangeKindMidStreamArriveInOrder) {
    ScratchDirectory scratch;
    // Enough for the first plain sample at its longest (128 packets of 64 KB)
    // and the try of compressed packets after it.
    const std::string text = compressibleText(12000000, 9);
    ASSERT_TRUE(writeFile(scratch.file("text"), text));
    const std::string log = scratch.file("record");
    // The delayed datagrams still queued when the caller exits are dropped,
    // so the listener's close would wait out its requests' time-out: short
    // on both sides.
    const Environment recorded = {
        {"WZVIPC_FEATURES", "0"},
        {"WZVIPC_FAULTS", "delay=1-1"},
        {"WZVIPC_TIMEOUT_MS", "300"},
        {"WZVIPC32_LIBRARY", testDirectory() + "/librecording_wzvipc32.so"},
        {"ZV_RECORD_LOG", log}};
    const Environment listenerEnvironment = {{"WZVIPC_FEATURES", "0"},
                                             {"WZVIPC_TIMEOUT_MS", "300"}};
    const std::string listenerNode = uniqueNodeName("cat-listen");
    const std::string callerNode = uniqueNodeName("cat-call");
    ToolProcess listener;
    ToolProcess caller;
    startListener(&listener, listenerNode, {}, listenerEnvironment, "/dev/null",
                  scratch.file("out"));
    startCaller(&caller, callerNode, listenerNode, {"--compress", "-v"}, recorded,
                scratch.file("text"), "/dev/null");
    EXPECT_EQ(caller.finish(), 0) << caller.error();
    EXPECT_EQ(listener.finish(), 0) << listener.error();
    EXPECT_TRUE(readFile(scratch.file("out")) == text);
    const std::string kinds = dataItemKinds(readFile(log), callerNode);
    EXPECT_EQ(kinds.find('p'), 0u) << kinds;  // it starts plain
    EXPECT_NE(kinds.find('c'), std::string::npos) << kinds;
    EXPECT_EQ(kinds.find('m'), std::string::npos) << kinds;  // compression was on by then
    EXPECT_NE(caller.error().find("zvcat: data packets marked for compression: "),
              std::string::npos)
        << caller.error();
}

TEST(ZvcatCompression, TextArrivesUnchangedWithFewerBytesOnTheWire) {
    ScratchDirectory scratch;
    const std::string text = compressibleText(2000000, 5);
    ASSERT_TRUE(writeFile(scratch.file("text"), text));
    uint64_t wire[2] = {0, 0};
    for (int compress = 0; compress < 2; ++compress) {
        SCOPED_TRACE(compress ? "--compress" : "plain");
        const std::string log = scratch.file("record" + std::to_string(compress));
        const Environment recorded = {
            {"WZVIPC_FEATURES", "0"},
            {"WZVIPC32_LIBRARY", testDirectory() + "/librecording_wzvipc32.so"},
            {"ZV_RECORD_LOG", log}};
        const std::string listenerNode = uniqueNodeName("cat-listen");
        const std::string callerNode = uniqueNodeName("cat-call");
        ToolProcess listener;
        ToolProcess caller;
        startListener(&listener, listenerNode, {}, kConsentOff, "/dev/null", scratch.file("out"));
        std::vector<std::string> options;
        if (compress) {
            options.push_back("--compress-always");
        }
        startCaller(&caller, callerNode, listenerNode, options, recorded, scratch.file("text"),
                    "/dev/null");
        EXPECT_EQ(caller.finish(), 0) << caller.error();
        EXPECT_EQ(listener.finish(), 0) << listener.error();
        EXPECT_TRUE(readFile(scratch.file("out")) == text);
        wire[compress] = requestBytesSent(readFile(log), callerNode);
    }
    // Plain, every byte of the text goes out (with headers); compressed, the
    // text shrinks to well under half.
    EXPECT_GE(wire[0], text.size());
    EXPECT_LT(wire[1], text.size() / 2) << "plain " << wire[0] << ", compressed " << wire[1];
}

// --- consent -----------------------------------------------------------------

struct ConsentCase {
    const char* name;
    const char* prompt;  // ZV_PROMPT of the answering side
    int callerStatus;
    const char* callerSays;
};

// Tests are listed by their case names, not by their bytes.
void PrintTo(const ConsentCase& c, std::ostream* out) {
    *out << c.name;
}

class ZvcatConsent : public ::testing::TestWithParam<ConsentCase> {};

// Both sides learn the answer by name: the calling side from its first
// send, the answering side from the library once its service loop has ended
// on the refusal or the unanswered prompt. Neither wrote anything.
TEST_P(ZvcatConsent, OutcomeIsReportedByName) {
    const ConsentCase& c = GetParam();
    ScratchDirectory scratch;
    ASSERT_TRUE(writeFile(scratch.file("data"), "secret for the partner\n"));
    const std::string listenerNode = uniqueNodeName("cat-listen");
    ToolProcess listener;
    ToolProcess caller;
    startListener(&listener, listenerNode, {},
                  {{"WZVIPC_FEATURES", "0x10"}, {"ZV_PROMPT", c.prompt}}, "/dev/null", "");
    startCaller(&caller, uniqueNodeName("cat-call"), listenerNode, {}, kConsentOff,
                scratch.file("data"), "/dev/null");
    EXPECT_EQ(caller.finish(60000), c.callerStatus) << caller.error();
    EXPECT_NE(caller.error().find(c.callerSays), std::string::npos) << caller.error();
    if (c.callerStatus == 0) {
        EXPECT_EQ(listener.finish(), 0) << listener.error();
        EXPECT_EQ(listener.output(), "secret for the partner\n");
        return;
    }
    EXPECT_EQ(listener.finish(60000), c.callerStatus) << listener.error();
    EXPECT_NE(listener.error().find(c.callerSays), std::string::npos) << listener.error();
    EXPECT_EQ(listener.output(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZvcatConsent,
    ::testing::Values(ConsentCase{"accepted", "script:yes", 0, ""},
                      ConsentCase{"refused", "script:no", 11,
                                  "zvcat: connection ended: TRANSP_ERROR_REFUSED"},
                      ConsentCase{"notAnswered", "script:never", 12,
                                  "zvcat: connection ended: TRANSP_ERROR_NO_RESPONSE"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZvcatListener, GivesUpWhenNoCallerComesInTime) {
    ToolProcess listener;
    startListener(&listener, uniqueNodeName("cat-listen"), {"--wait", "1"}, kConsentOff,
                  "/dev/null", "");
    EXPECT_EQ(listener.finish(), 124);
    EXPECT_NE(listener.error().find("zvcat: no caller within 1 s"), std::string::npos)
        << listener.error();
}

TEST(ZvcatListener, ASecondCallerIsToldItIsBusy) {
    const std::string listenerNode = uniqueNodeName("cat-listen");
    ToolProcess listener;
    ToolProcess first;
    ToolProcess second;
    startListener(&listener, listenerNode, {}, kConsentOff, "/dev/null", "");
    startCaller(&first, uniqueNodeName("cat-first"), listenerNode, {}, kConsentOff, "",
                "/dev/null");
    ASSERT_TRUE(first.writeInput("first\n"));
    ASSERT_TRUE(listener.waitForOutput(6)) << listener.error();  // the first session runs

    startCaller(&second, uniqueNodeName("cat-second"), listenerNode, {}, kConsentOff, "/dev/null",
                "/dev/null");
    EXPECT_EQ(second.finish(), 7) << second.error();
    EXPECT_NE(second.error().find("zvcat: connection ended: TRANSP_ERROR_BUSY"), std::string::npos)
        << second.error();

    ASSERT_TRUE(first.writeInput("still here\n"));
    EXPECT_EQ(first.finish(), 0) << first.error();
    EXPECT_EQ(listener.finish(), 0) << listener.error();
    EXPECT_EQ(listener.output(), "first\nstill here\n");
}

// --- a partner that goes away --------------------------------------------------

struct KillCase {
    const char* name;
    bool killListener;   // else the caller is killed
    bool survivorSends;  // the survivor has more input to send after the kill
};

// Tests are listed by their case names, not by their bytes.
void PrintTo(const KillCase& c, std::ostream* out) {
    *out << c.name;
}

class ZvcatPartnerKilled : public ::testing::TestWithParam<KillCase> {};

// Killed halfway through a stream, the partner leaves the other end with a
// delivery error: at once when that end sends, and at the library's next
// keep-alive (within 45 s) when it only receives. It never hangs.
TEST_P(ZvcatPartnerKilled, TheOtherEndReportsADeliveryError) {
    const KillCase& c = GetParam();
    const Environment shortTimeOut = {{"WZVIPC_FEATURES", "0"}, {"WZVIPC_TIMEOUT_MS", "300"}};
    const std::string listenerNode = uniqueNodeName("cat-listen");
    const std::string firstPart = randomBytes(32768, 11);
    // The sender is the survivor when it has more to send, else the victim.
    const bool listenerSends = c.killListener != c.survivorSends;
    ToolProcess listener;
    ToolProcess caller;
    startListener(&listener, listenerNode, {}, shortTimeOut, listenerSends ? "" : "/dev/null", "");
    startCaller(&caller, uniqueNodeName("cat-call"), listenerNode, {}, shortTimeOut,
                listenerSends ? "/dev/null" : "", "");
    ToolProcess& sender = listenerSends ? listener : caller;
    ToolProcess& receiver = listenerSends ? caller : listener;
    ASSERT_TRUE(sender.writeInput(firstPart));
    ASSERT_TRUE(receiver.waitForOutput(firstPart.size())) << receiver.error();

    ToolProcess& victim = c.killListener ? listener : caller;
    ToolProcess& survivor = c.killListener ? caller : listener;
    victim.signal(SIGKILL);
    EXPECT_EQ(victim.finish(), 128 + SIGKILL);
    if (c.survivorSends) {
        survivor.writeInput(randomBytes(32768, 12));  // may fail once it has given up
    }
    EXPECT_EQ(survivor.finish(120000), 4) << survivor.error();
    EXPECT_NE(survivor.error().find("zvcat: connection ended: TRANSP_ERROR_DELIVERY"),
              std::string::npos)
        << survivor.error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZvcatPartnerKilled,
    ::testing::Values(KillCase{"listenerKilledWhileTheCallerSends", true, true},
                      KillCase{"callerKilledWhileTheListenerSends", false, true},
                      KillCase{"callerKilledWhileTheListenerReceives", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C while what the caller sent waits for a partner that has stopped:
// the close lingers for the answers (minutes with this request time-out),
// and a further Ctrl-C ends the process at once instead of leaving the user
// waiting.
TEST(ZvcatInterrupted, AnotherSignalEndsTheLingeringClose) {
    Environment longTimeOut = {{"WZVIPC_FEATURES", "0"}, {"WZVIPC_TIMEOUT_MS", "60000"}};
    // The process ends with threads of its own already finished and not yet
    // joined, on purpose; under ThreadSanitizer that is no fault to report.
    const char* sanitizer = std::getenv("TSAN_OPTIONS");
    longTimeOut.emplace_back("TSAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") +
                                                 " report_thread_leaks=0");
    const std::string listenerNode = uniqueNodeName("cat-stopped");
    const std::string firstPart = randomBytes(4096, 21);
    ToolProcess listener;
    ToolProcess caller;
    startListener(&listener, listenerNode, {}, longTimeOut, "/dev/null", "");
    startCaller(&caller, uniqueNodeName("cat-impatient"), listenerNode, {}, longTimeOut, "",
                "/dev/null");
    ASSERT_TRUE(caller.writeInput(firstPart));
    ASSERT_TRUE(listener.waitForOutput(firstPart.size())) << listener.error();

    listener.signal(SIGSTOP);
    // More than the pipe holds: once this returns, the caller has read part
    // of it and handed it on, so a request of its own waits for an answer.
    ASSERT_TRUE(caller.writeInput(randomBytes(160 * 1024, 22)));
    // The first signal may come before the close has begun and end the
    // session; one of the later ones then comes while it lingers. Each wait
    // ends early once the caller has gone.
    for (int i = 0; i < 100; ++i) {
        caller.signal(SIGINT);
        caller.waitForError("\x01never printed\x01", 300);
    }
    EXPECT_EQ(caller.finish(10000), 128 + SIGINT) << caller.error();
    listener.signal(SIGCONT);
    listener.signal(SIGKILL);
    listener.finish();
}

// --- the command line ----------------------------------------------------------

TEST(ZvcatCommandLine, ANameTheTransportWouldReadAsAnOptionIsRefused) {
    ToolProcess zvcat;
    ToolLaunch launch;
    launch.program = "zvcat";
    launch.arguments = {"--node", "me", "--to", "/N:elsewhere"};
    launch.inputPath = "/dev/null";
    std::string error;
    ASSERT_TRUE(zvcat.start(launch, &error)) << error;
    EXPECT_EQ(zvcat.finish(), 2);
    EXPECT_NE(zvcat.error().find("may not begin with '/'"), std::string::npos) << zvcat.error();
    EXPECT_NE(zvcat.error().find("usage: zvcat"), std::string::npos);
}

}  // namespace
}  // namespace zv::tooltest
