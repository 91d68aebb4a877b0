// Another user floods the nodes of this user with 1-byte datagrams (64
// senders that wait for room, 8 that spin; tests/messaging/flooder.cc) at
// every address it could aim at: each node's data socket, its claim and the
// old abstract form of its name. None of it may reach a queue: buffers
// between the nodes still all arrive, none is lost for a full queue, and a
// 20 MB zvcat transfer ends as it does alone.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "messaging/wzvipc32.h"
#include "messaging/wzvipc32_counters.h"
#include "tests/messaging/child_process.h"
#include "tests/messaging/node_recorder.h"
#include "tests/messaging/second_user.h"
#include "tests/messaging/socket_paths.h"

namespace zv::messaging::test {
namespace {

std::string binaryBeside(const std::string& name) {
    const std::string helper = helperPath();
    return helper.substr(0, helper.rfind('/') + 1) + name;
}

// Everything another user could aim at for these node names.
std::vector<std::string> targetsFor(const std::vector<std::string>& names) {
    std::vector<std::string> targets;
    for (const std::string& name : names) {
        targets.push_back(dataPath(name));
        targets.push_back("@" + claimPath(name).substr(1));
        targets.push_back("@wzvipc/" + name);
    }
    return targets;
}

WzvCounters counters() {
    WzvCounters c{};
    WzvGetCounters(&c, sizeof c);
    return c;
}

class FloodAttackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!user_.unavailable().empty()) {
            GTEST_SKIP() << user_.unavailable();
        }
    }

    // Starts the flood and returns once every sender has made its first try.
    void startFlood(const std::vector<std::string>& names) {
        std::vector<std::string> arguments{std::to_string(user_.uid()),
                                           std::to_string(user_.gid())};
        for (const std::string& target : targetsFor(names)) {
            arguments.push_back(target);
        }
        ASSERT_TRUE(flooder_.start(binaryBeside("messaging_flooder"), arguments));
        std::string line;
        ASSERT_TRUE(flooder_.readLine(&line));
        ASSERT_EQ(line, "flooding");
    }

    // Ends the flood; how many of its datagrams the kernel took.
    uint64_t stopFlood() {
        flooder_.closeInput();
        std::string line;
        EXPECT_TRUE(flooder_.readLine(&line));
        flooder_.wait();
        std::stringstream words(line);
        std::string word;
        words >> word;
        if (word.rfind("accepted=", 0) != 0) {
            ADD_FAILURE() << "flooder said " << line;
            return ~uint64_t{0};
        }
        std::fprintf(stderr, "flood: %s\n", line.c_str());
        return std::stoull(word.substr(9));
    }

    SecondUser user_;
    ChildProcess flooder_;
};

TEST_F(FloodAttackTest, NodesKeepExchangingBuffersWithNoneLost) {
    const std::string a = unique("fl-a");
    const std::string b = unique("fl-b");
    Recorder atA;
    Recorder atB;
    ASSERT_NE(CreateSvcNode(a, &atA, recordingCallback), 0u);
    ASSERT_NE(CreateSvcNode(b, &atB, recordingCallback), 0u);
    startFlood({a, b});
    const WzvCounters before = counters();
    // Both ways, one at a time: a buffer lost to a full queue shows at once.
    for (uint32_t i = 0; i < 200; ++i) {
        ASSERT_EQ(sendNumbered(a, b, i), 1) << i;
        ASSERT_EQ(sendNumbered(b, a, i), 1) << i;
        ASSERT_TRUE(pumpUntil([&] { return atA.buffers.size() > i && atB.buffers.size() > i; }))
            << "buffer " << i << " did not arrive";
        ASSERT_EQ(counters().lostQueueFull, before.lostQueueFull) << "lost at " << i;
    }
    const WzvCounters after = counters();
    EXPECT_EQ(after.droppedForeignUser, before.droppedForeignUser)
        << "the other user's datagrams reached a queue";
    EXPECT_EQ(stopFlood(), 0u) << "the kernel took datagrams of the other user";
    DeleteSvcNode(a);
    DeleteSvcNode(b);
}

std::string randomBytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

TEST_F(FloodAttackTest, ATransferEndsAsItDoesAlone) {
    char scratch[] = "/tmp/zv-flood-XXXXXX";
    ASSERT_NE(::mkdtemp(scratch), nullptr);
    const std::string directory = scratch;
    const std::string data = randomBytes(20u * 1000 * 1000, 7);
    {
        std::ofstream file(directory + "/in", std::ios::binary);
        file.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    const std::string listener = unique("fl-listen");
    const std::string caller = unique("fl-call");
    const std::string zvcat = installedProgramPath("zvcat");
    const std::vector<std::pair<std::string, std::string>> consentOff = {{"WZVIPC_FEATURES", "0"}};

    // The listener's messages on our pipe, its output in a file.
    ChildProcess listening;
    ASSERT_TRUE(listening.start("/bin/sh",
                                {"-c", "exec '" + zvcat + "' --listen " + listener +
                                           " -v </dev/null 2>&1 >'" + directory + "/out'"},
                                consentOff));
    std::string line;
    ASSERT_TRUE(listening.readLine(&line));
    ASSERT_NE(line.find("listening as " + listener), std::string::npos) << line;
    startFlood({listener, caller});

    ChildProcess calling;
    ASSERT_TRUE(calling.start("/bin/sh",
                              {"-c", "exec '" + zvcat + "' --node " + caller + " --to " + listener +
                                         " <'" + directory + "/in' >/dev/null 2>&1"},
                              consentOff));
    const int callerStatus = calling.wait();
    std::string listenerSaid;
    while (listening.readLine(&line)) {
        listenerSaid += line + "\n";
    }
    const int listenerStatus = listening.wait();
    EXPECT_EQ(stopFlood(), 0u) << "the kernel took datagrams of the other user";

    EXPECT_TRUE(WIFEXITED(callerStatus) && WEXITSTATUS(callerStatus) == 0) << callerStatus;
    EXPECT_TRUE(WIFEXITED(listenerStatus) && WEXITSTATUS(listenerStatus) == 0) << listenerSaid;
    EXPECT_NE(listenerSaid.find("connection ended: TRANSP_OK"), std::string::npos) << listenerSaid;
    std::ifstream out(directory + "/out", std::ios::binary);
    const std::string received((std::istreambuf_iterator<char>(out)),
                               std::istreambuf_iterator<char>());
    EXPECT_TRUE(received == data) << "received " << received.size() << " of " << data.size()
                                  << " bytes, or other bytes";
    (void)std::system(("rm -rf '" + directory + "'").c_str());
}

}  // namespace
}  // namespace zv::messaging::test
